#include "main/startup.h"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <random>
#include <utility>

#include "core/instructions.h"
#include "llm/http_client.h"
#include "llm/model_catalogue.h"
#include "llm/server_command.h"
#include "llm/supervisor.h"
#include "main/app.h"
#include "web/http_server.h"
#include "web/web_service.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "shell/main_window.h"
#include "shell/shell.h"

namespace tamberlo {

Result<std::filesystem::path> baseDir() {
    auto exe = platform::executablePath();
    if (!exe) return exe.error();
    return exe->parent_path();
}

Result<requiredPaths> paths() {
    auto base = baseDir();
    if (!base) return base.error();
    return requiredPaths{*base / "llama.cpp" / platform::kServerProgramName, *base / "models"};
}

Status checkRequiredEntries(const requiredPaths& where) {
    std::pair<const char*, std::filesystem::path> entries[] = {
        {"llama server", where.serverExecutable},
        {"models folder", where.modelsFolder},
    };
    // The order of the two checks is deliberately not fixed: nothing may come to rely on which of two
    // missing entries gets named.
    std::random_device random;
    if (random() & 1) std::swap(entries[0], entries[1]);
    for (const auto& [label, path] : entries) {
        if (!platform::entryExists(path)) return Error{std::string("Cannot find the ") + label + ":\n" + toUtf8(path)};
    }
    return {};
}

Status validateFiles() {
    auto where = paths();
    if (!where) return where.error();
    return checkRequiredEntries(*where);
}

void shutdown(app& a) {
    // 1. Cancelling ctx also kills the model server, which is bound to it.
    if (a.cancel) a.cancel();
    else a.ctx.request_stop();

    // 2. Stop the web service, giving open requests at most 1 s.
    if (a.uiServer) a.uiServer->stop(std::chrono::seconds(1));

    // 3. Give the model server's exit waiter 300 ms.
    std::shared_ptr<platform::Process> process;
    std::shared_ptr<CompletionSignal> done;
    {
        std::lock_guard lock(a.mu);
        if (a.server) process = a.server->process;
        done = a.waitDone;
    }
    if (!process) return;
    if (done && done->waitFor(std::chrono::milliseconds(300))) return;

    // 4. Kill it and wait at most 2 s more.
    (void)process->kill();
    if (done) (void)done->waitFor(std::chrono::seconds(2));
}

namespace {

// Runs shutdown exactly once when the entry is left, by a return or by an exception.
class ShutdownGuard {
public:
    explicit ShutdownGuard(app& a) : a_(a) {}
    ShutdownGuard(const ShutdownGuard&) = delete;
    ShutdownGuard& operator=(const ShutdownGuard&) = delete;
    ~ShutdownGuard() { shutdown(a_); }

private:
    app& a_;
};

void fatal(const Error& error) { platform::showErrorBox(error.text); }

void runStartup(app& a) {
    // 1. The record, the chat client and the cancellation token.
    a.client = std::make_shared<HttpClient>(std::chrono::seconds(300));
    a.cancel = [&a] { a.ctx.request_stop(); };

    // 2. The custom instructions.
    a.instructions = loadInstructions();

    // 3. The two required paths.
    a.status = "Scanning for models...";
    if (auto checked = validateFiles(); !checked) return fatal(checked.error());

    // 4. The model catalogue.
    a.status = "Loading models...";
    if (auto scanned = scanModels(a); !scanned) return fatal(scanned.error());

    // 5. The first model with 2048 tokens.
    a.model = a.models.front().File;
    a.contextSize = 2048;
    a.status = "Initializing models...";

    // 6. Launch the model server.
    if (auto started = startServer(a, a.model, 2048); !started) return fatal(started.error());

    // 7. From here on every way out runs shutdown exactly once.
    ShutdownGuard guard(a);

    // 8. Start the web service.
    if (auto started = startUIServer(a); !started) return fatal(started.error());

    // 9. Build the main window.
    if (auto built = buildUI(a); !built) return fatal(built.error());

    // 10. Run the window's message loop until the window is closed.
    a.mw->run();
}

}  // namespace

int runApplication() {
    // The record lives until the process ends: threads that are still running at exit may touch it.
    app* a = new app();
    try {
        runStartup(*a);
    } catch (const std::exception& e) {
        platform::showErrorBox(e.what());
    } catch (...) {
    }
    return 0;
}

}  // namespace tamberlo
