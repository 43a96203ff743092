/*
 * Rebuilds the program's arguments from the process's own UTF-16 command line and converts each
 * one to UTF-8, ignoring the argc and argv passed in.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/arguments.h"
#include "platform/win32/wide.h"

namespace tamberlo::platform {

std::vector<std::string> programArguments(int, char**) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide && i < count; ++i) arguments.push_back(narrow(wide[i]));
    if (wide) ::LocalFree(wide);
    return arguments;
}

}  // namespace tamberlo::platform
