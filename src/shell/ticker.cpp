#include "shell/ticker.h"

#include <algorithm>
#include <thread>

namespace tamberlo {
namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting ticker looks at its token. It does not register a std::stop_callback: with MinGW's
// runtime (seen under Wine), destroying one while another thread is running it can block for ever.
constexpr std::chrono::milliseconds kStopCheck{10};

// Returns true when the token was cancelled before the time point came.
bool cancelledBefore(const std::stop_token& stop, Clock::time_point due) {
    for (;;) {
        if (stop.stop_requested()) return true;
        Clock::time_point now = Clock::now();
        if (now >= due) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(due - now, kStopCheck));
    }
}

}  // namespace

void runTicker(std::stop_token stop, std::chrono::milliseconds period, const std::function<void()>& tick) {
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
