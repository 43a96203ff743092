#pragma once
// The supervisor owns the llama-server child process: it launches it on a free loopback port with its
// output in a log file, notices its exit, probes its health and relaunches it for a model switch.

#include <cstdint>
#include <string>

#include "core/result.h"

namespace tamberlo {

struct app;

// A TCP port that was free on 127.0.0.1 a moment ago.
Result<std::uint16_t> availableLoopbackPort();

// Launches the model server with the given model file and context size and returns at once.
Status startServer(app& a, const std::string& modelFile, std::int64_t contextSize);

// One health probe of at most 2 s; on success marks the server ready (under mu) and returns true.
bool probeReady(app& a);

// The readiness poller: probes at once, then 500 ms after each probe, for at most 120 s, until ready or
// until ctx is cancelled.
void waitUntilReady(app& a);

// Stops the running server, waits for its exit, and launches it again with the given pair.
Status restartServer(app& a, const std::string& modelFile, std::int64_t contextSize);

}  // namespace tamberlo
