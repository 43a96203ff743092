#pragma once
// The program's own arguments as UTF-8, split exactly as the system passed them.

#include <string>
#include <vector>

namespace tamberlo::platform {

// On Windows argc/argv are ignored: the wide command line is split by the system's own rules, so no
// code page stands between a path and the program.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace tamberlo::platform
