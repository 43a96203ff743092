#pragma once
// Running work on the window's thread from any thread and waiting for it: the GTK counterpart of
// SendMessageW. GTK may only be touched on the thread that runs its main loop.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>

namespace tamberlo::gtkshell {

// Called on the window's thread when the window is created and when it is destroyed.
void registerWindow(GtkWidget* window);
void forgetWindow(GtkWidget* window);

// Runs the work with the window's widget on the window's thread and returns once it has run. Returns at
// once, without running it, when the window does not exist or is destroyed before its turn comes.
void runOnWindowThread(std::uintptr_t window, const std::function<void(GtkWidget*)>& work);

}  // namespace tamberlo::gtkshell
