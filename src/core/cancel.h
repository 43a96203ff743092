#pragma once
// The application-wide cancellation token: a std::stop_source that every long wait observes.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace tamberlo {

// Waits for the given time or until the token is cancelled, whichever comes first.
// Returns true when the wait ended because of cancellation.
inline bool sleepUnlessCancelled(std::stop_token token, std::chrono::milliseconds duration) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    return cv.wait_for(lock, token, duration, [] { return false; }) || token.stop_requested();
}

// A one-shot completion signal: set once, waited on by any number of threads.
class CompletionSignal {
public:
    void set() {
        {
            std::lock_guard lock(m_);
            set_ = true;
        }
        cv_.notify_all();
    }
    bool isSet() const {
        std::lock_guard lock(m_);
        return set_;
    }
    void wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return set_; });
    }
    // Returns whether the signal was set within the time.
    bool waitFor(std::chrono::milliseconds duration) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, duration, [&] { return set_; });
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
};

}  // namespace tamberlo
