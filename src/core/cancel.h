#pragma once
// Cancellation: a source that is cancelled once, tokens that observe it, and callbacks that run when it
// is cancelled. Built on a plain mutex and condition variable rather than std::stop_token: with the
// MinGW runtime, destroying a std::stop_callback while another thread runs it can wait for ever, and the
// program destroys callbacks exactly then (a request ends while shutdown cancels it).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tamberlo {

namespace detail {
struct CancelState;
}

class StopToken {
public:
    StopToken() = default;  // a token that is never cancelled
    bool stop_requested() const;
    // Waits for the given time or until cancellation, whichever comes first; true when cancelled.
    bool waitFor(std::chrono::milliseconds duration) const;

private:
    friend class StopSource;
    friend class StopCallback;
    explicit StopToken(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::CancelState> state_;
};

class StopSource {
public:
    StopSource();
    // Cancels once; later calls change nothing. Runs the registered callbacks on this thread.
    void request_stop();
    bool stop_requested() const;
    StopToken get_token() const { return StopToken(state_); }

private:
    std::shared_ptr<detail::CancelState> state_;
};

// Runs `onCancel` once when the token is cancelled, at once if it already is. Destroying the callback
// unregisters it; if it is running on another thread at that moment, the destructor waits for it to end.
class StopCallback {
public:
    StopCallback(const StopToken& token, std::function<void()> onCancel);
    ~StopCallback();
    StopCallback(const StopCallback&) = delete;
    StopCallback& operator=(const StopCallback&) = delete;

private:
    std::shared_ptr<detail::CancelState> state_;
    std::uint64_t id_ = 0;
};

// Waits for the given time or until the token is cancelled; true when cancelled.
inline bool sleepUnlessCancelled(const StopToken& token, std::chrono::milliseconds duration) {
    return token.waitFor(duration);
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
