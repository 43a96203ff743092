#pragma once
// Windows passes a child one command line, not a list; the child's runtime splits it again
// (CommandLineToArgvW and the C runtimes follow the same rules). Joining by the inverse rules makes every
// argument arrive whole: spaces, quotes and trailing backslashes included.

#include <string>
#include <string_view>
#include <vector>

namespace tamberlo::platform {

// One argument, quoted only when it must be.
std::string quoteWindowsArgument(std::string_view argument);

// The program path, always quoted (it is split by simpler rules: no escapes, and it cannot hold a quote),
// followed by the quoted arguments, separated by single spaces.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace tamberlo::platform
