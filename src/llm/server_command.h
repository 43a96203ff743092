#pragma once
// The model server's command line, and the running process once it has been launched.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tamberlo {

namespace platform {
class Process;
}

struct ServerCommand {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    std::filesystem::path workingDirectory;
    std::shared_ptr<platform::Process> process;  // null until the launch succeeds; set with mu held
};

// The arguments llama-server is launched with, in their order.
std::vector<std::string> serverArguments(const std::filesystem::path& modelPath, std::uint16_t port,
                                         std::int64_t contextSize);

// The command for one launch: the model path is the models folder joined with the last element of the
// file name, so a folder part in the name never leads outside the models folder.
ServerCommand buildServerCommand(const std::filesystem::path& executable, const std::filesystem::path& modelsFolder,
                                 const std::string& modelFile, std::uint16_t port, std::int64_t contextSize);

}  // namespace tamberlo
