/*
 * Win32 backend of MainWindow: a top-level window whose client area is filled by the in-place
 * active WebBrowser control. createMainWindow first declares DPI awareness. create then registers
 * the class, creates the window with this passed through CreateWindowExW, rescales it for the
 * monitor's DPI, embeds and navigates the browser, and shows the window. windowProcedure finds the
 * object through GWLP_USERDATA and passes each message to handle. handle keeps the browser sized
 * and focused, enforces minimum sizes and tears the browser down on WM_DESTROY. run pumps messages
 * until WM_NCDESTROY has set destroyed_.
 */
#include <windows.h>
#include <exdisp.h>
#include <ocidl.h>
#include <ole2.h>

#include "platform/win32/wide.h"
#include "shell/main_window.h"
#include "shell/win32/browser_host_win32.h"

namespace tamberlo {
namespace {

constexpr const wchar_t* kWindowClass = L"TamberloMainWindow";

std::string comFailure(const char* what, HRESULT hr) {
    return std::string(what) + ": " + platform::systemMessage(static_cast<DWORD>(hr));
}

// Sizes are given in 1/96 inch; the process is per-monitor DPI aware, so the system scales nothing itself.
void declareDpiAwareness() {
    // Only the first call has any effect.
    static bool declared = false;
    if (declared) return;
    declared = true;
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    // Tries per-monitor v2 first, then per-monitor v1 if v2 is refused. SetProcessDPIAware is used
    // when user32 does not export the newer function.
    if (auto set = reinterpret_cast<SetContext>(
            reinterpret_cast<void*>(::GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
        if (!set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
        return;
    }
    ::SetProcessDPIAware();
}

UINT dpiOf(HWND window) {
    using GetDpi = UINT(WINAPI*)(HWND);
    static auto getDpi = reinterpret_cast<GetDpi>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpi) {
        if (UINT dpi = getDpi(window)) return dpi;
    }
    // Used when GetDpiForWindow is missing or returns zero: the screen's horizontal DPI, or 96 if
    // even that is not positive.
    HDC screen = ::GetDC(nullptr);
    int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
    ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// MulDiv rounds to nearest; 860 units at 144 DPI give 1290 pixels, and 560 units at 120 DPI give
// 700.
int scaled(int units, UINT dpi) { return ::MulDiv(units, static_cast<int>(dpi), 96); }

template <class T>
void releaseAndClear(T*& object) {
    if (object) object->Release();
    // Clearing the pointer makes a second release of the same member do nothing.
    object = nullptr;
}

class Win32MainWindow final : public MainWindow {
public:
    explicit Win32MainWindow(const WindowSettings& settings) : settings_(settings) {}

    ~Win32MainWindow() override {
        // destroyed_ is set on WM_NCDESTROY, so a window that is already gone is not destroyed
        // again.
        if (window_ && !destroyed_) ::DestroyWindow(window_);
    }

    Status create() {
        if (Status registered = registerClass(); !registered) return registered;
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        std::wstring title = platform::widen(settings_.title);
        // Passing this as the creation parameter lets windowProcedure bind the object at
        // WM_NCCREATE. The size here is unscaled and is corrected just below.
        window_ = ::CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                    CW_USEDEFAULT, CW_USEDEFAULT, settings_.width, settings_.height, nullptr,
                                    nullptr, instance, this);
        if (!window_) return Error{"CreateWindowEx: " + platform::systemMessage(::GetLastError())};
        // Only now is the monitor known whose scale the size must follow.
        UINT dpi = dpiOf(window_);
        ::SetWindowPos(window_, nullptr, 0, 0, scaled(settings_.width, dpi), scaled(settings_.height, dpi),
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // The browser is embedded before the window is shown, so the first paint already contains
        // the control. On failure the window stays created until the destructor runs.
        if (Status embedded = embedBrowser(); !embedded) return embedded;
        ::ShowWindow(window_, SW_SHOW);
        ::UpdateWindow(window_);
        return {};
    }

    std::uintptr_t nativeHandle() const override { return reinterpret_cast<std::uintptr_t>(window_); }
    void* webView() const override { return browser_; }

    void onClosing(std::function<void()> handler) override { closing_ = std::move(handler); }
    void onDocumentComplete(std::function<void(const std::string&)> handler) override {
        // The handlers are stored on the host, so a handler set before the browser is embedded is
        // dropped.
        if (host_) host_->documentComplete = std::move(handler);
    }
    void onTitleChanged(std::function<void()> handler) override {
        if (host_) host_->titleChange = std::move(handler);
    }

    void run() override {
        MSG message;
        // The loop ends once destroyed_ is set, or when GetMessageW returns 0 for the WM_QUIT
        // posted on WM_DESTROY, or -1 on error.
        while (!destroyed_ && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
            // The browser's own shortcuts (copy, paste, select all, ...) come first for its windows.
            if (message.message == WM_KEYDOWN && active_ && ::IsChild(window_, message.hwnd) &&
                active_->TranslateAccelerator(&message) == S_OK)
                continue;
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }

private:
    static Status registerClass() {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = windowProcedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        // The executable's own icon (group 1); the window's icons proper are set with WM_SETICON.
        windowClass.hIcon = ::LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(1));
        windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        windowClass.lpszClassName = kWindowClass;
        // A class already registered by an earlier window counts as success, so more than one
        // window can be created.
        if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return Error{"RegisterClassEx: " + platform::systemMessage(::GetLastError())};
        return {};
    }

    Status embedBrowser() {
        // OLE must be initialized on this thread before the control can be created and in-place
        // activated.
        HRESULT hr = ::OleInitialize(nullptr);
        if (FAILED(hr)) return Error{comFailure("OleInitialize", hr)};
        // host_ holds the creator's single reference, which releaseBrowser gives back.
        host_ = new win32shell::BrowserHost(window_);
        hr = ::CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                reinterpret_cast<void**>(&object_));
        if (FAILED(hr)) return Error{comFailure("WebBrowser control", hr)};
        auto* site = static_cast<IOleClientSite*>(host_);
        if (FAILED(hr = object_->SetClientSite(site))) return Error{comFailure("WebBrowser client site", hr)};
        ::OleSetContainedObject(object_, TRUE);
        RECT area;
        ::GetClientRect(window_, &area);
        // In-place activation places the control in the client area. During activation the control
        // calls back into host_, for example GetWindowContext.
        hr = object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, window_, &area);
        if (FAILED(hr)) return Error{comFailure("WebBrowser activation", hr)};
        hr = object_->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser_));
        if (FAILED(hr)) return Error{comFailure("IWebBrowser2", hr)};
        // A failure here is not fatal: active_ stays null and run skips the browser's accelerator
        // step.
        object_->QueryInterface(IID_IOleInPlaceActiveObject, reinterpret_cast<void**>(&active_));
        resizeBrowser();

        IConnectionPointContainer* points = nullptr;
        // Each step runs only if the one before it succeeded, and a failure at any of them is
        // reported as WebBrowser events.
        hr = browser_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points));
        if (SUCCEEDED(hr)) {
            hr = points->FindConnectionPoint(DIID_DWebBrowserEvents2, &events_);
            points->Release();
        }
        // cookie_ identifies this connection for Unadvise in releaseBrowser.
        if (SUCCEEDED(hr)) hr = events_->Advise(static_cast<IDispatch*>(host_), &cookie_);
        if (FAILED(hr)) return Error{comFailure("WebBrowser events", hr)};

        std::wstring address = platform::widen(settings_.address);
        BSTR url = ::SysAllocString(address.c_str());
        VARIANT none;
        ::VariantInit(&none);
        hr = browser_->Navigate(url, &none, &none, &none, &none);
        ::SysFreeString(url);
        if (FAILED(hr)) return Error{comFailure("WebBrowser navigation", hr)};
        return {};
    }

    void resizeBrowser() {
        // WM_SIZE already arrives during CreateWindowExW, before the control exists.
        if (!object_) return;
        IOleInPlaceObject* inPlace = nullptr;
        if (FAILED(object_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) return;
        RECT area;
        ::GetClientRect(window_, &area);
        inPlace->SetObjectRects(&area, &area);
        inPlace->Release();
    }

    // Focus given to the main window is passed on to the control's own window.
    void focusBrowser() {
        if (!object_) return;
        IOleWindow* inPlace = nullptr;
        if (FAILED(object_->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&inPlace)))) return;
        HWND child = nullptr;
        if (SUCCEEDED(inPlace->GetWindow(&child)) && child) ::SetFocus(child);
        inPlace->Release();
    }

    void releaseBrowser() {
        // Unadvise comes first, while the connection point is still held. Close and
        // SetClientSite(nullptr) make the control drop its references to host_ before host_'s own
        // reference is released.
        if (events_) events_->Unadvise(cookie_);
        releaseAndClear(events_);
        releaseAndClear(active_);
        releaseAndClear(browser_);
        if (object_) {
            object_->Close(OLECLOSE_NOSAVE);
            object_->SetClientSite(nullptr);
        }
        releaseAndClear(object_);
        releaseAndClear(host_);
    }

    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
        case WM_SIZE:
            resizeBrowser();
            return 0;
        case WM_SETFOCUS:
            focusBrowser();
            return 0;
        case WM_GETMINMAXINFO: {
            // Minimum sizes follow the current DPI; 560 by 500 units at 120 DPI become 700 by 625
            // pixels.
            UINT dpi = dpiOf(window_);
            auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
            limits->ptMinTrackSize.x = scaled(settings_.minWidth, dpi);
            limits->ptMinTrackSize.y = scaled(settings_.minHeight, dpi);
            return 0;
        }
        case WM_DPICHANGED: {
            // lParam carries the rectangle the system suggests for the new DPI, and it is applied
            // as given.
            const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
            ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                           suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_CLOSE:
            // The closing handler runs before destruction. Returning 0 instead of passing to
            // DefWindowProcW keeps its own DestroyWindow from running a second time.
            if (closing_) closing_();
            ::DestroyWindow(window_);
            return 0;
        case WM_DESTROY:
            // The browser is torn down while the window still exists; PostQuitMessage ends the
            // loop in run.
            releaseBrowser();
            ::PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            // This is the last message the window receives, and it still reaches DefWindowProcW.
            // nativeHandle keeps returning the now invalid handle.
            destroyed_ = true;
            break;
        default:
            break;
        }
        return ::DefWindowProcW(window_, message, wParam, lParam);
    }

    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // WM_NCCREATE brings the this pointer passed to CreateWindowExW. Storing it in
        // GWLP_USERDATA lets every later message find the object.
        if (message == WM_NCCREATE) {
            auto* self = static_cast<Win32MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
            self->window_ = window;
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        auto* self = reinterpret_cast<Win32MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        // Messages that arrive before WM_NCCREATE find zero here and get default handling.
        if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
        return self->handle(message, wParam, lParam);
    }

    WindowSettings settings_;
    HWND window_ = nullptr;
    bool destroyed_ = false;
    win32shell::BrowserHost* host_ = nullptr;
    IOleObject* object_ = nullptr;
    IWebBrowser2* browser_ = nullptr;
    IOleInPlaceActiveObject* active_ = nullptr;
    IConnectionPoint* events_ = nullptr;
    DWORD cookie_ = 0;
    std::function<void()> closing_;
};

}  // namespace

Result<std::shared_ptr<MainWindow>> createMainWindow(const WindowSettings& settings) {
    // Declared before any window exists, so every window is created under it.
    declareDpiAwareness();
    auto window = std::make_shared<Win32MainWindow>(settings);
    // On failure the partly created window is destroyed when window goes out of scope.
    if (Status created = window->create(); !created) return created.error();
    return std::shared_ptr<MainWindow>(window);
}

}  // namespace tamberlo
