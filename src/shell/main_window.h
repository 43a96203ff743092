#pragma once
// The native main window: one top-level window whose only child is the system's web view. Each backend
// (win32/, gtk/) implements this header; everything above it stays the same on both systems.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace tamberlo {

// Sizes are outer sizes in device-independent pixels (1/96 inch).
struct WindowSettings {
    std::string title;
    std::string address;  // what the web view opens
    int width = 860;
    int height = 720;
    int minWidth = 560;
    int minHeight = 500;
};

// Created and used on the window's thread, which is the thread that runs its message loop. Handlers run
// on that thread too.
class MainWindow {
public:
    virtual ~MainWindow() = default;

    // HWND on Windows, the GtkWindow widget on Linux; stays a valid key after the window is destroyed,
    // where the functions below then do nothing.
    virtual std::uintptr_t nativeHandle() const = 0;

    // IWebBrowser2 on Windows, WebKitWebView on Linux; owned by the window.
    virtual void* webView() const = 0;

    // Called when the window is asked to close, before it is destroyed; the close then goes on.
    virtual void onClosing(std::function<void()> handler) = 0;
    // Called when the web view has finished loading a document, with its address.
    virtual void onDocumentComplete(std::function<void(const std::string& address)> handler) = 0;
    // Called when the document's title has changed.
    virtual void onTitleChanged(std::function<void()> handler) = 0;

    // Processes the window's messages until the window has been destroyed.
    virtual void run() = 0;
};

// Creates the window with its web view navigating to the address, and shows it. Fails with the toolkit's
// own text.
Result<std::shared_ptr<MainWindow>> createMainWindow(const WindowSettings& settings);

struct NativeIcons {
    std::uintptr_t big = 0;    // 32 by 32
    std::uintptr_t small = 0;  // 16 by 16
};

// Loads the icon file at 32 by 32 and at 16 by 16. The handles are never released.
Result<NativeIcons> loadNativeIcons(const std::filesystem::path& iconFile);

// The three calls below may come from any thread. Each is carried out on the window's thread and returns
// once it has been (SendMessageW on Windows); for a window that no longer exists they do nothing.

// WM_SETICON with the big icon, then with the small one.
void applyNativeWindowIcon(std::uintptr_t window, std::uintptr_t big, std::uintptr_t small);

// WM_SETTEXT with the title.
void setNativeWindowTitle(std::uintptr_t window, const std::string& title);

}  // namespace tamberlo
