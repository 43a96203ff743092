// The program's start-up without a window, for browser tests and benchmarks: the web service, the session
// store, the model server supervisor and the relay, exactly as the product runs them.
//
//   service_host FOLDER
//
// FOLDER is laid out like an installation (llama.cpp/llama-server and models/*.gguf). The host copies itself
// into FOLDER first, since the product finds both beside its own executable. It prints the page's address
// as its first line once serving, and runs until its standard input closes.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "core/instructions.h"
#include "llm/http_client.h"
#include "llm/model_catalogue.h"
#include "llm/supervisor.h"
#include "main/app.h"
#include "main/startup.h"
#include "web/web_service.h"

using namespace tamberlo;

namespace {

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "service_host: %s\n", text.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) fail("usage: service_host FOLDER");
    namespace fs = std::filesystem;
    fs::path folder = fs::absolute(argv[1]);
    fs::path self = fs::canonical("/proc/self/exe");
    if (self.parent_path() != fs::canonical(folder)) {
        fs::path copy = folder / "service_host";
        std::error_code ec;
        fs::copy_file(self, copy, fs::copy_options::overwrite_existing, ec);
        if (ec) fail("cannot copy to " + copy.string() + ": " + ec.message());
        execl(copy.c_str(), copy.c_str(), folder.c_str(), static_cast<char*>(nullptr));
        fail("cannot run " + copy.string());
    }

    app* a = new app();
    a->client = std::make_shared<HttpClient>(std::chrono::seconds(300));
    a->cancel = [a] { a->ctx.request_stop(); };
    a->instructions = loadInstructions();
    a->status = "Scanning for models...";
    if (auto s = validateFiles(); !s) fail(s.error().text);
    a->status = "Loading models...";
    if (auto s = scanModels(*a); !s) fail(s.error().text);
    a->model = a->models.front().File;
    a->contextSize = 2048;
    a->status = "Initializing models...";
    if (auto s = startServer(*a, a->model, a->contextSize); !s) fail(s.error().text);
    if (auto s = startUIServer(*a); !s) {
        shutdown(*a);
        fail(s.error().text);
    }
    std::thread([a] { waitUntilReady(*a); }).detach();
    std::cout << a->uiURL << std::endl;

    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    shutdown(*a);
    std::fflush(nullptr);
    std::_Exit(0);
}
