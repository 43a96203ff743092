#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamberlo {

// Length of the valid UTF-8 sequence that starts s (1 to 4), or 0 when s does not start with one
// (a stray continuation byte, an overlong form, a surrogate, a code point beyond U+10FFFF, a cut sequence).
std::size_t validUtf8SequenceLength(std::string_view s);

// Whether all of s is valid UTF-8.
bool isValidUtf8(std::string_view s);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t codePoint);

// s with each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string repairUtf8(std::string_view s);

}  // namespace tamberlo
