#pragma once
// Text helpers of the conversation engine. They follow Unicode, never the C locale: white space is the
// Unicode White_Space set, lower-casing is the simple (one character to one character) mapping, and
// UTF-8 is decoded strictly, a byte that is not part of a well-formed sequence standing for itself.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace tamberlo {

// One step of UTF-8 decoding at some position. An ill-formed byte gives valid == false and length 1.
struct Utf8Step {
    char32_t codePoint = 0;
    std::size_t length = 1;
    bool valid = false;
};

Utf8Step decodeUtf8(std::string_view text, std::size_t pos);

bool isWhiteSpace(char32_t codePoint);

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrintable(char32_t codePoint);

char32_t simpleLowerCase(char32_t codePoint);

// The text without the white space at both ends; a view into the argument.
std::string_view trimWhiteSpace(std::string_view text);

// Each character replaced by its simple lower-case mapping; ill-formed bytes are kept as they are.
std::string lowerCase(std::string_view text);

// The number of code points, an ill-formed byte counting as one.
std::size_t codePointCount(std::string_view text);

// The number of maximal runs of characters that are not white space.
std::size_t wordCount(std::string_view text);

// The text between double quotes with backslash escapes for what cannot be shown as itself: \\, \" and
// the C escapes, \xhh for other controls and ill-formed bytes, \uhhhh or \Uhhhhhhhh for characters
// that are not printable.
std::string quoteText(std::string_view text);

}  // namespace tamberlo
