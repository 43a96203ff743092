/*
 * GTK versions of the main window's icon and title calls. Icons travel as GdkPixbuf pointers cast
 * to integer handles. Each change to a window goes through runOnWindowThread, which runs it on the
 * widget's thread and returns once it has run or the window is gone.
 */
#include <gtk/gtk.h>

#include "shell/gtk/window_thread_gtk.h"
#include "shell/main_window.h"

namespace tamberlo {

Result<NativeIcons> loadNativeIcons(const std::filesystem::path& iconFile) {
    GdkPixbuf* big = gdk_pixbuf_new_from_file_at_size(iconFile.c_str(), 32, 32, nullptr);
    GdkPixbuf* small = gdk_pixbuf_new_from_file_at_size(iconFile.c_str(), 16, 16, nullptr);
    if (!big || !small) return Error{"Windows failed to load logo.ico"};
    return NativeIcons{reinterpret_cast<std::uintptr_t>(big), reinterpret_cast<std::uintptr_t>(small)};
}

void applyNativeWindowIcon(std::uintptr_t window, std::uintptr_t big, std::uintptr_t small) {
    gtkshell::runOnWindowThread(window, [big, small](GtkWidget* widget) {
        GList* icons = nullptr;
        if (big) icons = g_list_append(icons, reinterpret_cast<GdkPixbuf*>(big));
        if (small) icons = g_list_append(icons, reinterpret_cast<GdkPixbuf*>(small));
        gtk_window_set_icon_list(GTK_WINDOW(widget), icons);
        // g_list_free frees only the list cells, not the pixbufs. A zero handle is left out, so
        // the list holds zero, one or two icons.
        g_list_free(icons);
    });
}

void setNativeWindowTitle(std::uintptr_t window, const std::string& title) {
    gtkshell::runOnWindowThread(window, [&title](GtkWidget* widget) {
        gtk_window_set_title(GTK_WINDOW(widget), title.c_str());
    });
}

}  // namespace tamberlo
