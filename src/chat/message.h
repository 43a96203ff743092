#pragma once

#include <cstdint>
#include <string>

namespace tamberlo {

// One chat turn. Role is "user", "assistant" or "system"; Timestamp is Unix milliseconds, 0 when unset.
struct message {
    std::string Role;
    std::string Content;
    std::int64_t Timestamp = 0;

    bool operator==(const message&) const = default;
};

}  // namespace tamberlo
