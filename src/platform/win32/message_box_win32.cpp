#include <windows.h>

#include "platform/message_box.h"
#include "platform/win32/wide.h"

namespace tamberlo::platform {

void showErrorBox(const std::string& text) {
    // 0x10: the error icon with the default OK button; no owner window.
    ::MessageBoxW(nullptr, widen(text).c_str(), L"Tamberlo", MB_OK | MB_ICONERROR);
}

}  // namespace tamberlo::platform
