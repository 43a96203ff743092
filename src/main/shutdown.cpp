// The orderly shutdown, apart from the start-up sequence for the same reason as required_paths.cpp.
#include "main/startup.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "llm/server_command.h"
#include "main/app.h"
#include "platform/process.h"
#include "web/http_server.h"

namespace tamberlo {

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

}  // namespace tamberlo
