/*
 * Builds the main window on GTK: a top-level window holding a WebKit view that loads the given
 * address, with its context menu suppressed. Static handlers receive GTK and WebKit signals and
 * forward them to the std::function callbacks set through onClosing, onDocumentComplete and
 * onTitleChanged. run() drives gtk_main until the window is destroyed, and the destroyed_ flag
 * keeps both run() and the destructor from touching a window that GTK has already torn down.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "shell/gtk/window_thread_gtk.h"
#include "shell/main_window.h"

namespace tamberlo {
namespace {

class GtkMainWindow final : public MainWindow {
public:
    explicit GtkMainWindow(const WindowSettings& settings) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), settings.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), settings.width, settings.height);
        GdkGeometry limits{};
        limits.min_width = settings.minWidth;
        limits.min_height = settings.minHeight;
        // Only min_width and min_height are read, because GDK_HINT_MIN_SIZE is the only hint flag
        // passed.
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits, GDK_HINT_MIN_SIZE);

        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_container_add(GTK_CONTAINER(window_), box);
        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);

        // Each handler gets this as its user data, so the destructor has to disconnect them before
        // the object goes away.
        g_signal_connect(window_, "delete-event", G_CALLBACK(onDeleteEvent), this);
        g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
        g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
        g_signal_connect(view_, "notify::title", G_CALLBACK(onTitleNotify), this);
        gtkshell::registerWindow(window_);

        webkit_web_view_load_uri(view_, settings.address.c_str());
        gtk_widget_show_all(window_);
    }

    ~GtkMainWindow() override {
        // After a destroy signal GTK has freed the window and onDestroy has already forgotten it,
        // so nothing is left to do.
        if (destroyed_) return;
        // The handlers are disconnected first, so that gtk_widget_destroy does not run onDestroy
        // on an object that is being destroyed.
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(view_, this);
        gtkshell::forgetWindow(window_);
        gtk_widget_destroy(window_);
    }

    std::uintptr_t nativeHandle() const override { return reinterpret_cast<std::uintptr_t>(window_); }
    void* webView() const override { return view_; }

    void onClosing(std::function<void()> handler) override { closing_ = std::move(handler); }
    void onDocumentComplete(std::function<void(const std::string&)> handler) override {
        documentComplete_ = std::move(handler);
    }
    void onTitleChanged(std::function<void()> handler) override { titleChanged_ = std::move(handler); }

    void run() override {
        if (destroyed_) return;
        running_ = true;
        gtk_main();
        running_ = false;
    }

private:
    static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
        auto* w = static_cast<GtkMainWindow*>(self);
        if (w->closing_) w->closing_();
        // Returning FALSE lets GTK go on to destroy the window, which then runs onDestroy.
        return FALSE;  // let the close go on
    }

    static void onDestroy(GtkWidget*, gpointer self) {
        auto* w = static_cast<GtkMainWindow*>(self);
        w->destroyed_ = true;
        gtkshell::forgetWindow(w->window_);
        // gtk_main_quit is called only while run() is inside gtk_main; a destroy that comes before
        // run() only sets the flag, and run() then returns at once.
        if (w->running_) gtk_main_quit();
    }

    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
        return TRUE;  // handled: no menu
    }

    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
        auto* w = static_cast<GtkMainWindow*>(self);
        // Only the finished stage of a load is reported; the started, redirected and committed
        // events are ignored.
        if (event != WEBKIT_LOAD_FINISHED || !w->documentComplete_) return;
        const char* uri = webkit_web_view_get_uri(view);
        // The URI can be null, so an empty string is passed in its place.
        w->documentComplete_(uri ? uri : "");
    }

    static void onTitleNotify(GObject*, GParamSpec*, gpointer self) {
        auto* w = static_cast<GtkMainWindow*>(self);
        if (w->titleChanged_) w->titleChanged_();
    }

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool running_ = false;
    bool destroyed_ = false;
    std::function<void()> closing_;
    std::function<void(const std::string&)> documentComplete_;
    std::function<void()> titleChanged_;
};

}  // namespace

Result<std::shared_ptr<MainWindow>> createMainWindow(const WindowSettings& settings) {
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        // gtk_init_check fails when no display can be opened; the error adds the value of DISPLAY,
        // or nothing when it is unset.
        return Error{std::string("cannot open display: ") + (display ? display : "")};
    }
    return std::shared_ptr<MainWindow>(std::make_shared<GtkMainWindow>(settings));
}

}  // namespace tamberlo
