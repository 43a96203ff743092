#include "main/startup.h"

#include <chrono>
#include <exception>
#include <memory>

#include "core/instructions.h"
#include "llm/http_client.h"
#include "llm/model_catalogue.h"
#include "llm/supervisor.h"
#include "main/app.h"
#include "web/web_service.h"
#include "platform/message_box.h"
#include "shell/main_window.h"
#include "shell/shell.h"

namespace tamberlo {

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
