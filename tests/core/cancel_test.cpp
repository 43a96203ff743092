/*
 * Tests StopSource, StopToken and StopCallback. A callback runs once on the first request_stop,
 * runs at once when it is registered after a stop, never runs once it has been destroyed, and
 * never runs for a default token. waitFor returns true when a stop ends the wait early and false
 * when it times out. Destroying a callback that another thread is running waits until it finishes,
 * while a callback may destroy itself without hanging.
 */
#include "core/cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace tamberlo {
namespace {

using namespace std::chrono_literals;

TEST(CancelTest, CallbacksRunOnceOnCancelOrAtOnceWhenAlreadyCancelled) {
    StopSource source;
    int before = 0, after = 0, removed = 0;
    StopCallback first(source.get_token(), [&] { ++before; });
    { StopCallback gone(source.get_token(), [&] { ++removed; }); }
    EXPECT_FALSE(source.get_token().stop_requested());
    source.request_stop();
    // The second request_stop must not run callbacks again.
    source.request_stop();
    EXPECT_EQ(before, 1);
    EXPECT_EQ(removed, 0) << "a destroyed callback never runs";
    StopCallback late(source.get_token(), [&] { ++after; });
    EXPECT_EQ(after, 1);
    EXPECT_TRUE(source.get_token().stop_requested());
    StopCallback never(StopToken{}, [&] { ++after; });
    EXPECT_EQ(after, 1) << "a default token is never cancelled";
}

TEST(CancelTest, WaitsEndEarlyOnCancel) {
    StopSource source;
    // A 60 s wait that still hasn't returned after 100 ms must end soon after the stop, with true.
    auto waiting = std::async(std::launch::async, [token = source.get_token()] { return token.waitFor(60s); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    source.request_stop();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
    // A token whose source is never stopped waits out the 1 ms and returns false.
    EXPECT_FALSE(StopSource().get_token().waitFor(1ms));
}

TEST(CancelTest, DestroyingACallbackWaitsWhileAnotherThreadRunsIt) {
    StopSource source;
    std::promise<void> entered, release;
    auto releaseFuture = release.get_future();
    std::atomic<bool> finished{false};
    // The callback blocks until released, so the reset below overlaps its run.
    auto callback = std::make_unique<StopCallback>(source.get_token(), [&] {
        entered.set_value();
        releaseFuture.wait();
        finished = true;
    });
    auto canceller = std::async(std::launch::async, [&] { source.request_stop(); });
    entered.get_future().wait();
    // The reset runs on a third thread; it must block until the callback returns, so finished
    // reads true.
    auto destroyer = std::async(std::launch::async, [&] {
        callback.reset();
        return finished.load();
    });
    EXPECT_EQ(destroyer.wait_for(100ms), std::future_status::timeout) << "waits for the running callback";
    release.set_value();
    EXPECT_TRUE(destroyer.get()) << "returned only after the callback had finished";
    canceller.get();
}

TEST(CancelTest, ACallbackMayDestroyItself) {
    StopSource source;
    std::unique_ptr<StopCallback> self;
    // The callback destroys its own StopCallback on the thread running it, so the destructor must
    // not wait for itself; the 10 s limit detects a hang.
    self = std::make_unique<StopCallback>(source.get_token(), [&] { self.reset(); });
    auto cancelled = std::async(std::launch::async, [&] { source.request_stop(); });
    EXPECT_EQ(cancelled.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace tamberlo
