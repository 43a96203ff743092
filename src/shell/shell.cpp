/*
 * Builds the main window and what surrounds it. It writes the icon file, creates the window, loads
 * and applies the icons and title, and hooks the window's events to the app. The fixed title is
 * put back after each document load, after each title change and, on a detached thread, every
 * kTitleKeeperPeriod. A second detached thread runs waitUntilReady.
 */
#include "shell/shell.h"

#include <memory>
#include <thread>

#include "core/assets.h"
#include "core/product.h"
#include "llm/supervisor.h"
#include "main/app.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "shell/main_window.h"
#include "shell/ticker.h"

namespace tamberlo {

Result<std::filesystem::path> prepareIconFile() {
    auto cache = platform::localCacheFolder();
    if (!cache) return cache.error();
    std::filesystem::path folder = *cache / kProductFolder;
    if (auto made = platform::createFolders(folder); !made) return made.error();
    std::filesystem::path file = folder / "logo.ico";
    if (auto written = platform::writeFileTruncating(file, assets::logoIco()); !written)
        return wrap("failed to prepare logo.ico", written.error());
    return file;
}

Status buildUI(app& a) {
    auto iconFile = prepareIconFile();
    if (!iconFile) return iconFile.error();

    const std::string title = appTitle();

    WindowSettings settings;
    settings.title = title;
    settings.address = a.uiURL;
    auto window = createMainWindow(settings);
    if (!window) return window.error();
    a.mw = *window;
    a.webView = a.mw->webView();

    auto icons = loadNativeIcons(*iconFile);
    // The handles are stored before the error check, so after a failed load nativeBig and
    // nativeSmall are zero.
    NativeIcons handles = icons ? *icons : NativeIcons{};
    a.nativeBig = handles.big;
    a.nativeSmall = handles.small;
    if (!icons) return icons.error();

    const std::uintptr_t handle = a.mw->nativeHandle();
    applyNativeWindowIcon(handle, a.nativeBig, a.nativeSmall);
    setNativeWindowTitle(handle, title);

    a.mw->onClosing([&a] { a.cancel(); });
    // Handle and title are copied into the handlers, which run on the window's thread long after
    // buildUI has returned.
    a.mw->onDocumentComplete([handle, title](const std::string&) { setNativeWindowTitle(handle, title); });
    a.mw->onTitleChanged([handle, title] { setNativeWindowTitle(handle, title); });

    // Neither thread is ever joined: both end on ctx, and the process may end before they notice.
    std::thread([&a, title] { enforceNativeWindow(a, title); }).detach();
    std::thread([&a] { waitUntilReady(a); }).detach();
    return {};
}

void enforceNativeWindow(app& a, const std::string& title) {
    runTicker(a.ctx.get_token(), kTitleKeeperPeriod, [&a, &title] {
        // The handle is read on each tick; once the window is gone, both calls do nothing.
        std::uintptr_t window = a.mw->nativeHandle();
        setNativeWindowTitle(window, title);
        applyNativeWindowIcon(window, a.nativeBig, a.nativeSmall);
    });
}

}  // namespace tamberlo
