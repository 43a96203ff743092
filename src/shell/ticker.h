#pragma once
// A ticker that calls its work on a fixed grid of periods until a stop token is cancelled.

#include <chrono>
#include <functional>
#include "core/cancel.h"

namespace tamberlo {

// The first call comes one period after the start. A call that outlasts a period leaves one tick waiting,
// which runs as soon as the call returns; any further ticks that fell due meanwhile are dropped, so a
// slow call never causes a burst. Returns once the token is cancelled; a tick that falls due together
// with the cancellation may or may not run.
void runTicker(StopToken stop, std::chrono::milliseconds period, const std::function<void()>& tick);

}  // namespace tamberlo
