#include "platform/command_line.h"

namespace tamberlo::platform {

std::string quoteWindowsArgument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless they precede a quote: then each must be doubled, and the quote
        // itself escaped.
        if (c == '"') quoted.append(backslashes * 2 + 1, '\\');
        else quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // The closing quote follows: trailing backslashes would escape it unless doubled.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& arguments) {
    std::string line(1, '"');
    line.append(program);
    line += '"';
    for (const auto& argument : arguments) {
        line += ' ';
        line += quoteWindowsArgument(argument);
    }
    return line;
}

}  // namespace tamberlo::platform
