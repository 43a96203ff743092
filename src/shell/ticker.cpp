/*
 * Runs a callback on an absolute schedule: due advances by whole periods from the start, so the
 * callback's own duration does not shift later ticks.
 */
#include "shell/ticker.h"


namespace tamberlo {
namespace {

using Clock = std::chrono::steady_clock;

// Returns true when the token was cancelled before the time point came.
bool cancelledBefore(const StopToken& stop, Clock::time_point due) {
    Clock::time_point now = Clock::now();
    if (now >= due) return stop.stop_requested();
    // Rounding up keeps the wait from ending before due.
    return stop.waitFor(std::chrono::ceil<std::chrono::milliseconds>(due - now));
}

}  // namespace

void runTicker(StopToken stop, std::chrono::milliseconds period, const std::function<void()>& tick) {
    Clock::time_point due = Clock::now() + period;
    for (;;) {
        if (cancelledBefore(stop, due)) return;
        for (;;) {
            tick();
            Clock::time_point now = Clock::now();
            due += period;
            bool oneWaiting = due <= now;
            while (due <= now) due += period;
            if (!oneWaiting) break;
            if (stop.stop_requested()) return;
        }
    }
}

}  // namespace tamberlo
