/*
 * Tests runTicker's timing: ticks repeat every period until the stop token fires, nothing runs
 * before the first period ends, and a tick that overruns is followed by one waiting tick and no
 * burst. Each test runs the ticker through std::async and waits on the future with a bound, so a
 * ticker that never returns fails the test instead of hanging it.
 */
#include "shell/ticker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace tamberlo {
namespace {

using namespace std::chrono_literals;

TEST(TickerTest, TicksRepeatUntilCancelledAndTheFirstWaitsOnePeriod) {
    StopSource stop;
    std::atomic<int> ticks{0};
    std::promise<void> thirdTick;
    auto done = std::async(std::launch::async, [&] {
        runTicker(stop.get_token(), 20ms, [&] {
            // The count reaches 3 only once, so set_value is never called twice on the promise.
            if (++ticks == 3) thirdTick.set_value();
        });
    });
    ASSERT_EQ(thirdTick.get_future().wait_for(10s), std::future_status::ready);
    stop.request_stop();
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready) << "the ticker ends on cancellation";
    // After the ticker returns, 60 ms, three periods, must pass with no change in the count.
    int atStop = ticks;
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(ticks, atStop) << "no tick after the ticker has returned";
}

TEST(TickerTest, CancellationBeforeTheFirstTickEndsWithoutTicking) {
    StopSource stop;
    std::atomic<int> ticks{0};
    // A 30 s period: a stop after 20 ms has to end the call long before any tick falls due.
    auto done = std::async(std::launch::async, [&] { runTicker(stop.get_token(), 30s, [&] { ++ticks; }); });
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(ticks, 0);
}

TEST(TickerTest, ASlowTickLeavesOneWaitingTickAndDropsTheRest) {
    // The first tick outlasts four and a half periods. A ticker that owed every missed tick would fire
    // four of them back to back when it returns; this one fires the one that waited, then keeps to its grid.
    using Clock = std::chrono::steady_clock;
    StopSource stop;
    std::mutex m;
    std::vector<Clock::time_point> starts;
    Clock::time_point slowEnded;
    auto done = std::async(std::launch::async, [&] {
        runTicker(stop.get_token(), 100ms, [&] {
            std::lock_guard lock(m);
            starts.push_back(Clock::now());
            if (starts.size() == 1) {
                // With a 100 ms period the first tick starts near 100 ms and ends near 550 ms; the
                // grid points at 200, 300, 400 and 500 ms pass during it, so the expected starts
                // are one near 550 ms, then 600 and 700 ms, where the fourth start requests the
                // stop.
                std::this_thread::sleep_for(450ms);
                slowEnded = Clock::now();
            } else if (starts.size() == 4) {
                stop.request_stop();
            }
        });
    });
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    std::lock_guard lock(m);
    int burst = 0;
    // Counts the starts in the 30 ms right after the slow tick ended.
    for (auto start : starts) burst += start >= slowEnded && start < slowEnded + 30ms;
    EXPECT_GE(burst, 1) << "the tick that fell due during the slow one runs at once";
    EXPECT_LE(burst, 2) << "missed ticks are not made up in a burst";
}

}  // namespace
}  // namespace tamberlo
