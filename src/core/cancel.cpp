/*
 * Keeps one CancelState, shared through shared_ptr by a StopSource, its tokens and its callbacks;
 * a default token has no state and is never cancelled. request_stop sets the flag once, wakes
 * waiters, and then runs the queued callbacks one by one with the mutex released. running and
 * runner let a callback's destructor tell whether its callback is being run, and on which thread.
 */
#include "core/cancel.h"

namespace tamberlo {
namespace detail {

struct CancelState {
    struct Entry {
        std::uint64_t id;
        std::function<void()> onCancel;
    };
    std::mutex m;
    std::condition_variable cv;
    bool cancelled = false;
    std::list<Entry> callbacks;
    std::uint64_t nextId = 1;
    // Ids start at 1, so 0 can mean that no callback is running.
    std::uint64_t running = 0;  // the callback being run, 0 when none
    std::thread::id runner;
};

}  // namespace detail

bool StopToken::stop_requested() const {
    if (!state_) return false;
    std::lock_guard lock(state_->m);
    return state_->cancelled;
}

bool StopToken::waitFor(std::chrono::milliseconds duration) const {
    if (!state_) {
        std::this_thread::sleep_for(duration);
        return false;
    }
    std::unique_lock lock(state_->m);
    return state_->cv.wait_for(lock, duration, [&] { return state_->cancelled; });
}

StopSource::StopSource() : state_(std::make_shared<detail::CancelState>()) {}

bool StopSource::stop_requested() const {
    std::lock_guard lock(state_->m);
    return state_->cancelled;
}

void StopSource::request_stop() {
    std::unique_lock lock(state_->m);
    if (state_->cancelled) return;
    state_->cancelled = true;
    state_->cv.notify_all();
    // Each entry is removed before it runs, so a destructor that does not find its id knows the
    // callback was taken.
    while (!state_->callbacks.empty()) {
        auto entry = std::move(state_->callbacks.front());
        state_->callbacks.pop_front();
        state_->running = entry.id;
        state_->runner = std::this_thread::get_id();
        // The lock is released while the callback runs, so the callback may take other locks or
        // destroy other callbacks.
        lock.unlock();
        entry.onCancel();
        lock.lock();
        state_->running = 0;
        // Wakes destructors that are waiting for this id to finish.
        state_->cv.notify_all();
    }
}

StopCallback::StopCallback(const StopToken& token, std::function<void()> onCancel) : state_(token.state_) {
    if (!state_) return;
    std::unique_lock lock(state_->m);
    // Runs the callback at once on this thread; id_ stays 0, so the destructor has nothing to
    // remove.
    if (state_->cancelled) {
        lock.unlock();
        onCancel();
        return;
    }
    id_ = state_->nextId++;
    state_->callbacks.push_back({id_, std::move(onCancel)});
}

StopCallback::~StopCallback() {
    if (!state_ || id_ == 0) return;
    std::unique_lock lock(state_->m);
    for (auto it = state_->callbacks.begin(); it != state_->callbacks.end(); ++it) {
        if (it->id == id_) {
            state_->callbacks.erase(it);
            return;
        }
    }
    // Already taken by request_stop: wait until it has run, unless it is this very thread running it.
    if (state_->runner != std::this_thread::get_id())
        state_->cv.wait(lock, [&] { return state_->running != id_; });
}

}  // namespace tamberlo
