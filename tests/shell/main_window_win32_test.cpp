// The Win32 main window in this process. It needs a display: under Wine without X these tests skip, and
// tests/desktop/run runs them again under Xvfb.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "main/app.h"
#include "shell/main_window.h"
#include "shell/shell.h"
#include "support/test_support.h"

namespace tamberlo {
namespace {

// Creates a 1x1 STATIC window as a probe; when even that fails there is no display, and SetUp
// skips the test.
bool windowsCanBeCreated() {
    HWND probe = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (!probe) return false;
    ::DestroyWindow(probe);
    return true;
}

// Handles this thread's messages until the condition holds or the seconds have passed.
bool pumpUntil(const std::function<bool()>& condition, int seconds) {
    // The condition is checked before each round, so one that already holds returns true without
    // dispatching; otherwise messages are drained and the loop sleeps 10 ms until the deadline
    // passes.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        MSG message;
        // Windows created on this thread receive their messages here, so nothing reaches them
        // unless this loop dispatches.
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::Sleep(10);
    }
    return true;
}

std::wstring titleOf(HWND window) {
    // The zeroed buffer gives an empty string if reading fails; longer titles are cut to 255
    // characters.
    wchar_t text[256] = {};
    ::GetWindowTextW(window, text, 256);
    return text;
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp also skips the test body, leaving window and hwnd empty.
        if (!windowsCanBeCreated()) GTEST_SKIP() << "no display to create windows on";
        WindowSettings settings;
        settings.title = "Tamberlo - v1.0.22 (build 11.07.2026)";
        settings.address = "about:blank";
        auto created = createMainWindow(settings);
        ASSERT_TRUE(created) << created.error().text;
        window = *created;
        // nativeHandle returns an opaque value that, on Win32, is the window's HWND.
        hwnd = reinterpret_cast<HWND>(window->nativeHandle());
    }

    std::shared_ptr<MainWindow> window;
    HWND hwnd = nullptr;
};

TEST_F(MainWindowTest, OuterSizeMinimumAndTheBrowserFillingTheClientArea) {
    EXPECT_TRUE(::IsWindowVisible(hwnd));
    EXPECT_NE(window->webView(), nullptr);
    EXPECT_EQ(titleOf(hwnd), L"Tamberlo - v1.0.22 (build 11.07.2026)");

    UINT dpi = ::GetDpiForWindow(hwnd);
    ASSERT_GT(dpi, 0u);
    RECT outer;
    ::GetWindowRect(hwnd, &outer);
    // The sizes are given at 96 DPI and scaled: at 144 DPI the outer size is MulDiv(860, 144, 96)
    // = 1290 by MulDiv(720, 144, 96) = 1080.
    EXPECT_EQ(outer.right - outer.left, ::MulDiv(860, dpi, 96));
    EXPECT_EQ(outer.bottom - outer.top, ::MulDiv(720, dpi, 96));

    MINMAXINFO limits{};
    ::SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, ::MulDiv(560, dpi, 96));
    EXPECT_EQ(limits.ptMinTrackSize.y, ::MulDiv(500, dpi, 96));

    // The control's window is the only child and follows the client area.
    ::SetWindowPos(hwnd, nullptr, 0, 0, 700, 600, SWP_NOMOVE | SWP_NOZORDER);
    HWND child = ::GetWindow(hwnd, GW_CHILD);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(::GetWindow(child, GW_HWNDNEXT), nullptr);
    RECT client, inner;
    ::GetClientRect(hwnd, &client);
    ::GetWindowRect(child, &inner);
    EXPECT_EQ(inner.right - inner.left, client.right);
    EXPECT_EQ(inner.bottom - inner.top, client.bottom);
}

TEST_F(MainWindowTest, ClosingCallsTheHandlerBeforeTheWindowGoesAndEndsTheLoop) {
    bool existedAtClosing = false;
    // IsWindow is taken inside the handler, which shows the window still exists when the handler
    // runs.
    window->onClosing([&] { existedAtClosing = ::IsWindow(hwnd); });
    ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
    // The WM_CLOSE posted above is already queued, so run handles it, and it must return once the
    // window is destroyed.
    window->run();
    EXPECT_TRUE(existedAtClosing);
    EXPECT_FALSE(::IsWindow(hwnd));
}

TEST_F(MainWindowTest, TheTitleKeeperPutsTitleAndIconsBackFromItsOwnThread) {
    test::TempDir dir;
    test::ScopedUserFolders user(dir.path());
    auto iconFile = prepareIconFile();
    ASSERT_TRUE(iconFile) << iconFile.error().text;
    auto icons = loadNativeIcons(*iconFile);
    ASSERT_TRUE(icons) << icons.error().text;

    app a;
    a.mw = window;
    a.nativeBig = icons->big;
    a.nativeSmall = icons->small;
    // The keeper runs on its own thread until a.ctx is asked to stop, while this thread keeps
    // pumping the window's messages.
    std::thread keeper([&] { enforceNativeWindow(a, "Tamberlo - v1.0.22 (build 11.07.2026)"); });

    ::SetWindowTextW(hwnd, L"renamed");
    ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, 0);
    ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, 0);
    EXPECT_TRUE(pumpUntil([&] { return titleOf(hwnd) == L"Tamberlo - v1.0.22 (build 11.07.2026)"; }, 3));
    EXPECT_TRUE(pumpUntil([&] {
        return ::SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0) == LRESULT(icons->big) &&
               ::SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0) == LRESULT(icons->small);
    }, 3));

    // Stopping is only requested here; the keeper ends on its own time.
    a.ctx.request_stop();
    // The keeper may be waiting for this thread to handle its message; keep handling them until it ends.
    std::atomic<bool> ended{false};
    // A plain join on this thread would stop the pump, and a keeper waiting on a message sent to
    // this window would then never end; a second thread joins instead and raises the flag.
    std::thread joiner([&] {
        keeper.join();
        ended = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return ended.load(); }, 5));
    joiner.join();
}

}  // namespace
}  // namespace tamberlo
#endif
