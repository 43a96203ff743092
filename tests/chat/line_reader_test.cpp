/*
 * Tests LineReader, which pulls bytes from a Source callback and returns one line per next() call
 * as a Result holding an optional line; an empty optional marks the end of input. The pieces
 * helper serves the same text in reads of a chosen size, so lines get split at many byte
 * boundaries. readAll drains a reader until the end or the first error.
 */
#include "chat/line_reader.h"

#include <gtest/gtest.h>

namespace tamberlo {
namespace {

// Feeds the reader from a string in pieces of a fixed size.
LineReader::Source pieces(std::string text, std::size_t piece) {
    // The text and read position sit behind shared pointers, so every copy of the returned lambda
    // reads from one shared position.
    auto data = std::make_shared<std::string>(std::move(text));
    auto at = std::make_shared<std::size_t>(0);
    return [=](char* buf, std::size_t n) -> Result<std::size_t> {
        // Each read takes the smallest of the buffer size, the piece size and the bytes left, and
        // returns 0 at the end; for "abcde" with piece 3 and n 4 the reads give 3, 2, then 0.
        std::size_t k = std::min({n, piece, data->size() - *at});
        std::copy_n(data->data() + *at, k, buf);
        *at += k;
        return k;
    };
}

std::vector<std::string> readAll(LineReader& reader) {
    std::vector<std::string> lines;
    for (;;) {
        auto line = reader.next();
        EXPECT_TRUE(line) << line.error().text;
        // Stops on an error, or on an engaged Result that holds no line, which is the end of
        // input.
        if (!line || !*line) return lines;
        lines.emplace_back(**line);
    }
}

TEST(LineReaderTest, SplitsAtLineFeedsAndDropsACarriageReturnBeforeThem) {
    for (std::size_t piece : {1u, 3u, 1000u}) {
        // A lone carriage return inside a line stays ("c\rd"), and text after the last line feed
        // still comes out as a final line; piece sizes 1, 3 and 1000 must all give the same lines.
        LineReader reader(pieces("a\r\nb\n\nc\rd\nlast", piece), 4);
        EXPECT_EQ(readAll(reader), (std::vector<std::string>{"a", "b", "", "c\rd", "last"})) << piece;
    }
    LineReader empty(pieces("", 10));
    EXPECT_TRUE(readAll(empty).empty());
}

TEST(LineReaderTest, GrowsUpToTheLimitAndNoFurther) {
    const std::size_t limit = 64;
    std::string fits(limit - 1, 'x');  // with its line feed, exactly the limit
    LineReader ok(pieces(fits + "\nnext\n", 7), 8, limit);
    EXPECT_EQ(readAll(ok), (std::vector<std::string>{fits, "next"}));

    // With limit bytes before the line feed, the line plus its line feed is one byte over the
    // limit, so next() fails with a message containing "longer than".
    LineReader tooLong(pieces(std::string(limit, 'x') + "\n", 7), 8, limit);
    auto line = tooLong.next();
    ASSERT_FALSE(line);
    EXPECT_NE(line.error().text.find("longer than"), std::string::npos);
}

TEST(LineReaderTest, ReadFailuresArePassedOn) {
    bool first = true;
    // The first read ignores the requested size and delivers "a\nb"; every later read fails, so
    // "a" is returned and the next call passes the read error's text through unchanged.
    LineReader reader([&](char* buf, std::size_t) -> Result<std::size_t> {
        if (!first) return Error{"connection reset"};
        first = false;
        buf[0] = 'a';
        buf[1] = '\n';
        buf[2] = 'b';
        return std::size_t{3};
    });
    auto a = reader.next();
    ASSERT_TRUE(a && *a);
    EXPECT_EQ(**a, "a");
    auto b = reader.next();
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().text, "connection reset");
}

}  // namespace
}  // namespace tamberlo
