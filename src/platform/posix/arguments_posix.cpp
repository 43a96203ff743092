/*
 * On POSIX the arguments are copied unchanged from argv, program name included.
 */
#include "platform/arguments.h"

namespace tamberlo::platform {

std::vector<std::string> programArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

}  // namespace tamberlo::platform
