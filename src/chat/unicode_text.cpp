/*
 * Implements the Unicode text helpers on top of decodeUtf8, which every scanning function calls
 * step by step from the start of the text. Each step advances by at least one byte. An ill-formed
 * byte is a one-byte step with valid false, so every scan terminates and treats such bytes the
 * same way. Character properties come from binary searches over the generated range tables.
 */
#include "chat/unicode_text.h"

#include <algorithm>
#include <cstdint>

#include "chat/unicode_tables.h"

namespace tamberlo {

namespace {

// Continuation bytes have the bit form 10xxxxxx.
bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// upper_bound finds the first range that starts after codePoint, so the range before it is the
// only candidate. With ranges 10–20 and 30–40, code point 25 lands on the second range, steps back
// to the first and fails because 25 > 20.
template <class Range>
const Range* findRange(std::span<const Range> table, char32_t codePoint) {
    auto it = std::upper_bound(table.begin(), table.end(), codePoint,
                               [](char32_t cp, const Range& r) { return cp < r.first; });
    if (it == table.begin()) return nullptr;
    --it;
    return codePoint <= it->last ? &*it : nullptr;
}

// Writes exactly digits lower-case hex digits, most significant first; value 0x7F with 2 digits
// gives "7f".
void appendHex(std::string& out, std::uint32_t value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

}  // namespace

// Requires pos < text.size(). Lead bytes 0x80–0xC1 and those above 0xF4 are refused at once.
// Worked: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9 with length 2.
Utf8Step decodeUtf8(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t length;
    char32_t codePoint;
    // The bounds of the second byte exclude overlong forms, surrogates and values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {};
    }
    // A sequence cut off by the end of the text is ill-formed and yields the default step:
    // invalid, length 1.
    if (text.size() - pos < length) return {};
    if (byte(1) < low || byte(1) > high) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if (!isContinuation(byte(i))) return {};
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    return {codePoint, length, true};
}

bool isWhiteSpace(char32_t cp) {
    switch (cp) {
        case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
        case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

bool isPrintable(char32_t cp) {
    return cp == 0x20 || findRange(unicode::printableRanges(), cp) != nullptr;
}

char32_t simpleLowerCase(char32_t cp) {
    const auto* range = findRange(unicode::lowerCaseRanges(), cp);
    // stride picks every stride-th code point of the range. For a range from 0x100 with stride 2
    // and delta 1, 0x100 becomes 0x101, while 0x101 is returned unchanged.
    if (range == nullptr || (cp - range->first) % static_cast<char32_t>(range->stride) != 0) return cp;
    return static_cast<char32_t>(static_cast<std::int32_t>(cp) + range->delta);
}

namespace {

// An ASCII byte stands for itself wherever it is, since no sequence of several bytes holds one.
bool isAsciiNonSpace(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 && b != 0x20 && !(b >= 0x09 && b <= 0x0D);
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view text) {
    // Most texts trimmed while an answer streams (event payloads, "{...}") end in such bytes on both sides.
    if (!text.empty() && isAsciiNonSpace(text.front()) && isAsciiNonSpace(text.back())) return text;
    // Scanning forward keeps the decoding of a trailing sequence the same as everywhere else.
    std::size_t begin = 0, end = 0;
    bool seenText = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Step step = decodeUtf8(text, pos);
        // Ill-formed bytes count as text and are never trimmed. end moves past each step that is
        // not white space, so for "  hi\n" begin is 2 and end is 4.
        if (!step.valid || !isWhiteSpace(step.codePoint)) {
            if (!seenText) begin = pos;
            seenText = true;
            end = pos + step.length;
        }
        pos += step.length;
    }
    // Empty input, or input that is all white space, gives an empty view.
    return seenText ? text.substr(begin, end - begin) : std::string_view{};
}

std::string lowerCase(std::string_view text) {
    std::string out;
    // The reservation is only an estimate, because a mapping may change a character's encoded
    // length.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Step step = decodeUtf8(text, pos);
        if (step.valid) {
            appendUtf8(out, simpleLowerCase(step.codePoint));
        } else {
            out += text[pos];
        }
        pos += step.length;
    }
    return out;
}

std::size_t codePointCount(std::string_view text) {
    std::size_t count = 0;
    // Every step advances at least one byte, so the loop always ends.
    for (std::size_t pos = 0; pos < text.size(); pos += decodeUtf8(text, pos).length) ++count;
    return count;
}

std::size_t wordCount(std::string_view text) {
    std::size_t count = 0;
    bool inWord = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Step step = decodeUtf8(text, pos);
        // Ill-formed bytes are treated as word characters; "a  b" counts as 2.
        const bool space = step.valid && isWhiteSpace(step.codePoint);
        if (!space && !inWord) ++count;
        inWord = !space;
        pos += step.length;
    }
    return count;
}

std::string quoteText(std::string_view text) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Step step = decodeUtf8(text, pos);
        const char32_t cp = step.codePoint;
        if (!step.valid) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(text[pos]), 2);
        } else if (cp == '\\' || cp == '"') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == '\a') {
            out += "\\a";
        } else if (cp == '\b') {
            out += "\\b";
        } else if (cp == '\f') {
            out += "\\f";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == '\v') {
            out += "\\v";
        } else if (cp < 0x20 || cp == 0x7F) {
            out += "\\x";
            appendHex(out, cp, 2);
        } else if (isPrintable(cp)) {
            out.append(text.substr(pos, step.length));
        } else if (cp < 0x10000) {
            out += "\\u";
            appendHex(out, cp, 4);
        } else {
            out += "\\U";
            appendHex(out, cp, 8);
        }
        pos += step.length;
    }
    out += '"';
    return out;
}

}  // namespace tamberlo
