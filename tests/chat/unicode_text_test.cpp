#include "chat/unicode_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tamberlo {
namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(LowerCase, UsesTheSimpleMappingOfEveryScript) {
    const TextCase cases[] = {
        {"Hello WORLD", "hello world"},
        {"\xCE\x91\xCE\x92\xCE\x93\xCE\xA3", "\xCE\xB1\xCE\xB2\xCE\xB3\xCF\x83"},  // Greek capitals, sigma included
        {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},  // Cyrillic
        {"\xC4\xB0stanbul", "istanbul"},                       // U+0130: one character to one, unlike full folding
        {"\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9"},              // Latin-1 capitals
        {"\xC4\x80\xC4\x81\xC4\x82", "\xC4\x81\xC4\x81\xC4\x83"},  // alternating pairs: only the capitals move
        {"\xC7\x84", "\xC7\x86"},                              // U+01C4 DZ with caron
        {"\xE2\x84\xAA", "k"},                                 // Kelvin sign
        {"\xE2\x85\xAB", "\xE2\x85\xBB"},                      // Roman numeral twelve
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},              // Deseret, above U+FFFF
        {"\xE1\xBA\x9E", "\xC3\x9F"},                          // capital sharp s
        {"A\xFF" "B\xE2\x82", "a\xFF" "b\xE2\x82"},            // ill-formed bytes stay as they are
    };
    for (const auto& c : cases) EXPECT_EQ(lowerCase(c.input), c.expected) << c.input;
}

TEST(TrimWhiteSpace, RemovesEveryUnicodeWhiteSpaceCharacterFromBothEnds) {
    const char32_t whiteSpace[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                   0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                   0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t cp : whiteSpace) {
        std::string ws;
        appendUtf8(ws, cp);
        EXPECT_EQ(trimWhiteSpace(ws + ws + "a" + ws + "b" + ws), "a" + ws + "b") << std::hex << static_cast<std::uint32_t>(cp);
    }
}

TEST(TrimWhiteSpace, KeepsWhatIsNotWhiteSpace) {
    const TextCase cases[] = {
        {"\xE2\x80\x8B" "x\xE2\x80\x8B", "\xE2\x80\x8B" "x\xE2\x80\x8B"},  // zero width space
        {"\xE1\xA0\x8E" "x", "\xE1\xA0\x8E" "x"},                        // Mongolian vowel separator
        {" \xFF x \xC2 ", "\xFF x \xC2"},                                 // ill-formed bytes are text
        {"{\"a\": \" \xC2\xA0\"}", "{\"a\": \" \xC2\xA0\"}"},                  // inner white space stays
        {" \t\n ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trimWhiteSpace(c.input), c.expected) << c.input;
}

TEST(CodePointCount, CountsCharactersNotBytes) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xE2\x82\xAC\xE2\x82\xAC", 2},
        {"\xF0\x9D\x94\xB8", 1},
        {"\xFF\xFE", 2},
        {"\xE2\x82", 2},  // a cut sequence: each byte on its own
        {"\xC0\x80", 2},  // overlong
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(codePointCount(text), count) << text;
}

TEST(DecodeUtf8, AcceptsOnlyWellFormedSequences) {
    struct Case {
        std::string bytes;
        bool valid;
        char32_t codePoint;
    };
    const Case cases[] = {
        {"\x7F", true, 0x7F},
        {"\xC2\x80", true, 0x80},
        {"\xC1\xBF", false, 0},           // overlong two-byte form
        {"\xE0\x9F\xBF", false, 0},       // overlong three-byte form
        {"\xED\x9F\xBF", true, 0xD7FF},
        {"\xED\xA0\x80", false, 0},       // surrogate
        {"\xEF\xBF\xBD", true, 0xFFFD},
        {"\xF0\x8F\xBF\xBF", false, 0},   // overlong four-byte form
        {"\xF4\x8F\xBF\xBF", true, 0x10FFFF},
        {"\xF4\x90\x80\x80", false, 0},   // above U+10FFFF
        {"\xF5\x80\x80\x80", false, 0},
        {"\xE2\x82" "A", false, 0},
        {"\x80", false, 0},
    };
    for (const auto& c : cases) {
        const Utf8Step step = decodeUtf8(c.bytes, 0);
        EXPECT_EQ(step.valid, c.valid) << c.bytes;
        if (c.valid) {
            EXPECT_EQ(step.codePoint, c.codePoint);
            EXPECT_EQ(step.length, c.bytes.size());
        } else {
            EXPECT_EQ(step.length, 1u);
        }
    }
}

TEST(QuoteText, EscapesWhatCannotStandAsItself) {
    const TextCase cases[] = {
        {"plain text", "\"plain text\""},
        {"a\\b\"c", "\"a\\\\b\\\"c\""},
        {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
        {std::string("\x00\x1B\x7F", 3), "\"\\x00\\x1b\\x7f\""},
        {"\xC2\x80", "\"\\u0080\""},                  // C1 control
        {"\xC2\xA0", "\"\\u00a0\""},                  // no-break space: white space, not printable
        {"\xE2\x80\x8B", "\"\\u200b\""},              // zero width space, a format character
        {"\xEE\x80\x80", "\"\\ue000\""},              // private use
        {"\xCD\xB8", "\"\\u0378\""},                  // unassigned
        {"\xF4\x8F\xBF\xBF", "\"\\U0010ffff\""},      // noncharacter above U+FFFF
        {"\xF3\xA0\x82\x80", "\"\\U000e0080\""},      // unassigned above U+FFFF
        {"\xC3\xA9\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80\xCC\x81",  // letters, symbols, emoji and a mark
         "\"\xC3\xA9\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80\xCC\x81\""},
        {"caf\xC3", "\"caf\\xc3\""},
        {"\xE2\x82x\xFF", "\"\\xe2\\x82x\\xff\""},
        {"\xED\xA0\x80", "\"\\xed\\xa0\\x80\""},      // an encoded surrogate is three ill-formed bytes
    };
    for (const auto& c : cases) EXPECT_EQ(quoteText(c.input), c.expected) << c.input;
}

TEST(WordCount, SplitsOnUnicodeWhiteSpaceOnly) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"  ", 0},
        {"one", 1},
        {"one two", 2},
        {"one\xC2\xA0two", 2},       // no-break space
        {"one\xE3\x80\x80two", 2},   // ideographic space
        {"one\xE2\x80\x8Btwo", 1},   // zero width space joins
        {"\xFF\xFE", 1},
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(wordCount(text), count) << text;
}

}  // namespace
}  // namespace tamberlo
