#pragma once
// The supervisor owns the llama-server child process: it launches it on a free loopback port with its
// output in a log file, notices its exit, probes its health and relaunches it for a model switch.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"
#include "main/startup.h"

namespace tamberlo {

struct app;

inline constexpr std::chrono::milliseconds kProbeTimeLimit{2000};
inline constexpr std::chrono::milliseconds kProbeInterval{500};
inline constexpr std::chrono::milliseconds kReadinessLimit{120000};
inline constexpr const char* kServerLogName = "llama-server.log";

// A TCP port that was free on 127.0.0.1 a moment ago.
Result<std::uint16_t> availableLoopbackPort();

// Launches the model server with the given model file and context size and returns at once.
Status startServer(app& a, const std::string& modelFile, std::int64_t contextSize);
// The same with the two required paths given, instead of those beside the executable.
Status startServer(app& a, const requiredPaths& where, const std::string& modelFile, std::int64_t contextSize);

// The model server's log file: llama-server.log in the product folder of the local cache folder.
std::filesystem::path serverLogPath();

// One health probe of at most 2 s; on success marks the server ready (under mu) and returns true.
bool probeReady(app& a);

// The readiness poller: probes at once, then 500 ms after each probe, for at most 120 s, until ready or
// until ctx is cancelled.
void waitUntilReady(app& a);
// The same loop with another overall limit.
void waitUntilReady(app& a, std::chrono::milliseconds limit);

// Stops the running server, waits for its exit, and launches it again with the given pair. One restart
// runs at a time; a second one waits for the first to end, so each ends with exactly one server running.
Status restartServer(app& a, const std::string& modelFile, std::int64_t contextSize);
Status restartServer(app& a, const requiredPaths& where, const std::string& modelFile, std::int64_t contextSize);

}  // namespace tamberlo
