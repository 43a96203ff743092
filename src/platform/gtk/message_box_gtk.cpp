#include <gtk/gtk.h>

#include <cstdio>

#include "platform/message_box.h"

namespace tamberlo::platform {

void showErrorBox(const std::string& text) {
    // Without a display there is nobody to click OK; the text goes to standard error instead.
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "Tamberlo: %s\n", text.c_str());
        std::fflush(stderr);
        return;
    }
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                               "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Tamberlo");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace tamberlo::platform
