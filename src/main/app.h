#pragma once
// The one application record that every subsystem shares.
//
// Guard rules: before the web service starts only the main thread touches the record. From then on
// sessions, nextSession, busy, ready, models, model, contextSize, status and instructions, and also
// server, waitDone, apiURL and healthURL (replaced by every launch), are read and written with mu held.
// ctx, cancel, client, uiServer, uiURL, mw, webView, nativeBig and nativeSmall are written once before
// any other thread can read them. mu is never held while waiting on the model server, a timer, a file or
// the child process; the models endpoint alone keeps it while it writes its answer.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include "core/cancel.h"
#include <string>
#include <vector>

#include "chat/message.h"
#include "core/cancel.h"
#include "llm/model_catalogue.h"

namespace tamberlo {

struct ServerCommand;
class HttpClient;
class WebServer;
class MainWindow;

struct app {
    StopSource ctx;                          // application-wide cancellation
    std::function<void()> cancel;                  // cancels ctx; any thread, any number of times
    std::shared_ptr<ServerCommand> server;         // the latest launch attempt; null before the first
    std::shared_ptr<CompletionSignal> waitDone;    // set once the current server process has exited
    std::shared_ptr<HttpClient> client;            // chat completions, 300 s per exchange
    std::shared_ptr<WebServer> uiServer;           // the local web service
    std::string uiURL;                             // the chat page's address
    std::string apiURL;                            // the model server's chat endpoint
    std::string healthURL;                         // the model server's health endpoint
    std::mutex mu;                                 // the one lock of the record
    std::map<std::string, std::vector<message>> sessions;
    std::int64_t nextSession = 0;                  // number of the last session id handed out
    bool busy = false;                             // an answer is being generated
    bool ready = false;                            // the model server answered a health probe
    std::shared_ptr<MainWindow> mw;                // the native main window
    void* webView = nullptr;                       // the browser control, owned by the window
    std::uintptr_t nativeBig = 0;                  // 32 by 32 window icon
    std::uintptr_t nativeSmall = 0;                // 16 by 16 window icon
    std::vector<modelInfo> models;                 // the catalogue, in listing order
    std::string model;                             // File of the selected entry
    std::int64_t contextSize = 0;                  // selected context size in tokens
    std::string status;                            // status text while not ready
    std::string instructions;                      // the custom instructions in force

    // Lets one model switch at a time proceed, so each switch ends with exactly one server running.
    // Taken before mu and never while mu is held.
    std::mutex switchMu;
};

}  // namespace tamberlo
