/*
 * Keeps a process-wide map from a widget's address to a shared WindowState; registerWindow fills
 * it and forgetWindow empties it. runOnWindowThread uses the map to run work on a window's thread.
 * A caller on another thread queues a Call as a GLib idle source, then sleeps on one condition
 * variable until runCall marks the Call done or forgetWindow clears the window's alive flag. One
 * mutex guards the map, alive and done.
 */
#include "shell/gtk/window_thread_gtk.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tamberlo::gtkshell {
namespace {

// Shared with pending Calls, so alive stays readable after forgetWindow has erased the map entry.
struct WindowState {
    GtkWidget* widget = nullptr;
    std::thread::id thread;
    bool alive = true;  // guarded by mutex()
};

std::mutex& mutex() {
    static std::mutex m;
    return m;
}

std::condition_variable& changed() {
    static std::condition_variable cv;
    return cv;
}

std::map<std::uintptr_t, std::shared_ptr<WindowState>>& windows() {
    static std::map<std::uintptr_t, std::shared_ptr<WindowState>> live;
    return live;
}

struct Call {
    std::shared_ptr<WindowState> state;
    std::function<void(GtkWidget*)> work;
    bool done = false;  // guarded by mutex()
};

gboolean runCall(gpointer data) {
    // Copies the shared pointer out of its heap box; deleteCall frees the box once GLib removes
    // the source.
    auto call = *static_cast<std::shared_ptr<Call>*>(data);
    bool alive;
    {
        std::lock_guard lock(mutex());
        alive = call->state->alive;
    }
    // The work runs without the lock held, so it may itself call runOnWindowThread.
    if (alive) call->work(call->state->widget);
    {
        std::lock_guard lock(mutex());
        call->done = true;
    }
    changed().notify_all();
    return G_SOURCE_REMOVE;
}

void deleteCall(gpointer data) { delete static_cast<std::shared_ptr<Call>*>(data); }

}  // namespace

void registerWindow(GtkWidget* window) {
    auto state = std::make_shared<WindowState>();
    state->widget = window;
    state->thread = std::this_thread::get_id();
    std::lock_guard lock(mutex());
    // Registering the same widget again replaces its entry.
    windows()[reinterpret_cast<std::uintptr_t>(window)] = state;
}

void forgetWindow(GtkWidget* window) {
    {
        std::lock_guard lock(mutex());
        auto found = windows().find(reinterpret_cast<std::uintptr_t>(window));
        if (found == windows().end()) return;
        found->second->alive = false;
        windows().erase(found);
    }
    changed().notify_all();
}

void runOnWindowThread(std::uintptr_t window, const std::function<void(GtkWidget*)>& work) {
    std::shared_ptr<WindowState> state;
    {
        std::lock_guard lock(mutex());
        auto found = windows().find(window);
        if (found == windows().end()) return;
        state = found->second;
    }
    // On the window's own thread the work runs directly, because queuing it and waiting would
    // block the very loop that has to run it.
    if (state->thread == std::this_thread::get_id()) {
        work(state->widget);
        return;
    }
    auto call = std::make_shared<Call>();
    call->state = state;
    call->work = work;
    g_idle_add_full(G_PRIORITY_DEFAULT, runCall, new std::shared_ptr<Call>(call), deleteCall);
    std::unique_lock lock(mutex());
    // forgetWindow also notifies, so a window destroyed before its turn releases the waiter.
    changed().wait(lock, [&] { return call->done || !state->alive; });
}

}  // namespace tamberlo::gtkshell
