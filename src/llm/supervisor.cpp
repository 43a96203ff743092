#include "llm/supervisor.h"

#include <memory>
#include <mutex>
#include <thread>

#include "core/cancel.h"
#include "core/product.h"
#include "llm/http_client.h"
#include "llm/server_command.h"
#include "main/app.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace tamberlo {
namespace {

std::filesystem::path productCacheFolder() {
    auto cache = platform::localCacheFolder();
    // Without a cache folder the product folder name alone serves, relative to the working directory.
    return cache ? *cache / kProductFolder : std::filesystem::path(kProductFolder);
}

// The log is emptied at every launch; when it cannot be had, the server runs with its output discarded.
std::unique_ptr<platform::OutputFile> openServerLog() {
    (void)platform::createFolders(productCacheFolder());
    auto log = platform::OutputFile::create(serverLogPath());
    return log ? std::move(*log) : nullptr;
}

// Closes the log before setting the signal, so a relaunch that waits for the signal never empties a file
// that the old process still writes.
void startExitWaiter(std::shared_ptr<platform::Process> process, std::unique_ptr<platform::OutputFile> log,
                     std::shared_ptr<CompletionSignal> done) {
    std::thread([process = std::move(process), log = std::move(log), done = std::move(done)]() mutable {
        process->wait();
        log.reset();
        done->set();
    }).detach();
}

}  // namespace

std::filesystem::path serverLogPath() { return productCacheFolder() / kServerLogName; }

Result<std::uint16_t> availableLoopbackPort() { return listenOnceForLoopbackPort(); }

Status startServer(app& a, const std::string& modelFile, std::int64_t contextSize) {
    auto where = paths();
    if (!where) return where.error();
    return startServer(a, *where, modelFile, contextSize);
}

Status startServer(app& a, const requiredPaths& where, const std::string& modelFile, std::int64_t contextSize) {
    auto port = availableLoopbackPort();
    if (!port) return wrap("failed to allocate a local LLM port", port.error());

    std::string base = "http://127.0.0.1:" + std::to_string(*port);
    {
        std::lock_guard lock(a.mu);
        a.apiURL = base + "/v1/chat/completions";
        a.healthURL = base + "/health";
    }

    auto command = std::make_shared<ServerCommand>(
        buildServerCommand(where.serverExecutable, where.modelsFolder, modelFile, *port, contextSize));
    {
        std::lock_guard lock(a.mu);
        a.server = command;
    }

    auto log = openServerLog();
    auto process = platform::Process::start(
        platform::ProcessSpec{command->executable, command->arguments, command->workingDirectory}, log.get(),
        a.ctx.get_token());
    if (!process) return wrap("failed to start local LLM server", process.error());

    auto done = std::make_shared<CompletionSignal>();
    {
        std::lock_guard lock(a.mu);
        command->process = *process;
        a.waitDone = done;
    }
    startExitWaiter(*process, std::move(log), done);
    return {};
}

bool probeReady(app& a) {
    std::string url;
    {
        std::lock_guard lock(a.mu);
        url = a.healthURL;
    }
    HttpClient probe(kProbeTimeLimit);
    auto response = probe.get(url);
    if (!response) return false;
    int status = (*response)->status();
    response->reset();
    if (status < 200 || status > 299) return false;
    std::lock_guard lock(a.mu);
    // A relaunch since the probe began: the answer came from a process that is gone or going.
    if (a.healthURL != url) return false;
    a.ready = true;
    return true;
}

void waitUntilReady(app& a) { waitUntilReady(a, kReadinessLimit); }

void waitUntilReady(app& a, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto token = a.ctx.get_token();
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) return;
        if (token.stop_requested()) return;
        if (probeReady(a)) return;
        if (sleepUnlessCancelled(token, kProbeInterval)) return;
    }
}

namespace {

// Two overlapping restarts would each stop the same old process and each launch a new one. There is one
// model server per program, so one lock per program: taken after app::switchMu and before mu.
std::mutex restartMu;

// Kills the running process, if any, and waits for its exit waiter to finish.
void stopCurrentServer(app& a) {
    std::shared_ptr<ServerCommand> server;
    std::shared_ptr<CompletionSignal> done;
    std::shared_ptr<platform::Process> process;
    {
        std::lock_guard lock(a.mu);
        server = a.server;
        done = a.waitDone;
        if (server) process = server->process;
    }
    if (!process) return;
    (void)process->kill();
    if (done) done->wait();
}

}  // namespace

Status restartServer(app& a, const std::string& modelFile, std::int64_t contextSize) {
    std::lock_guard restarting(restartMu);
    stopCurrentServer(a);
    return startServer(a, modelFile, contextSize);
}

Status restartServer(app& a, const requiredPaths& where, const std::string& modelFile, std::int64_t contextSize) {
    std::lock_guard restarting(restartMu);
    stopCurrentServer(a);
    return startServer(a, where, modelFile, contextSize);
}

}  // namespace tamberlo
