#include "shell/ticker.h"

#include "core/cancel.h"

namespace tamberlo {

void runTicker(std::stop_token stop, std::chrono::milliseconds period, const std::function<void()>& tick) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point due = Clock::now() + period;
    for (;;) {
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
        if (sleepUnlessCancelled(stop, std::max(wait, std::chrono::milliseconds(0)))) return;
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
