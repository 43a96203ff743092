/*
 * Builds one llama-server launch: a fixed loopback host, four threads and --jinja, plus the chosen
 * model path, port and context size.
 */
#include "llm/server_command.h"

#include "platform/path_text.h"

namespace tamberlo {

std::vector<std::string> serverArguments(const std::filesystem::path& modelPath, std::uint16_t port,
                                         std::int64_t contextSize) {
    return {"-m", toUtf8(modelPath), "--host", "127.0.0.1", "--port", std::to_string(port),
            "-c", std::to_string(contextSize), "-t", "4", "--jinja"};
}

ServerCommand buildServerCommand(const std::filesystem::path& executable, const std::filesystem::path& modelsFolder,
                                 const std::string& modelFile, std::uint16_t port, std::int64_t contextSize) {
    // filename() keeps only the last element, so "sub/x.gguf" becomes modelsFolder/x.gguf.
    std::filesystem::path modelPath = modelsFolder / pathFromUtf8(modelFile).filename();
    // The server runs in its own executable's folder; process stays null here.
    return ServerCommand{executable, serverArguments(modelPath, port, contextSize), executable.parent_path(), nullptr};
}

}  // namespace tamberlo
