#include <windows.h>

#include "platform/win32/wide.h"
#include "shell/main_window.h"

namespace tamberlo {

Result<NativeIcons> loadNativeIcons(const std::filesystem::path& iconFile) {
    HANDLE big = ::LoadImageW(nullptr, iconFile.c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE);
    HANDLE small = ::LoadImageW(nullptr, iconFile.c_str(), IMAGE_ICON, 16, 16, LR_LOADFROMFILE);
    if (!big || !small) return Error{"Windows failed to load logo.ico"};
    return NativeIcons{reinterpret_cast<std::uintptr_t>(big), reinterpret_cast<std::uintptr_t>(small)};
}

// SendMessageW returns once the window's thread has handled the message, and at once with no effect for
// a window that no longer exists.
void applyNativeWindowIcon(std::uintptr_t window, std::uintptr_t big, std::uintptr_t small) {
    HWND target = reinterpret_cast<HWND>(window);
    ::SendMessageW(target, WM_SETICON, ICON_BIG, static_cast<LPARAM>(big));
    ::SendMessageW(target, WM_SETICON, ICON_SMALL, static_cast<LPARAM>(small));
}

void setNativeWindowTitle(std::uintptr_t window, const std::string& title) {
    std::wstring text = platform::widen(title);
    ::SendMessageW(reinterpret_cast<HWND>(window), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

}  // namespace tamberlo
