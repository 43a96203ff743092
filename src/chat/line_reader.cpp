/*
 * Splits the bytes pulled from source_ into lines through one buffer in which [start_, end_) holds
 * bytes already read but not yet returned. next searches for a line feed from scanned onward, so
 * bytes searched on an earlier pass are not searched again. When no line feed is found, it
 * compacts the buffer, grows it or fails, and then reads more.
 */
#include "chat/line_reader.h"

#include <algorithm>
#include <cstring>

namespace tamberlo {

LineReader::LineReader(Source source, std::size_t initial, std::size_t maxLine)
    : source_(std::move(source)), buffer_(std::min(initial, maxLine), '\0'), maxLine_(maxLine) {}

Result<std::optional<std::string_view>> LineReader::next() {
    std::size_t scanned = start_;
    for (;;) {
        const char* base = buffer_.data();
        if (const void* lf = std::memchr(base + scanned, '\n', end_ - scanned)) {
            std::size_t at = static_cast<const char*>(lf) - base;
            // The at > start_ test keeps an empty line from looking back into the bytes of the
            // line before it.
            std::size_t lineEnd = at > start_ && base[at - 1] == '\r' ? at - 1 : at;
            std::string_view line(base + start_, lineEnd - start_);
            start_ = at + 1;
            return std::optional<std::string_view>(line);
        }
        scanned = end_;
        if (eof_) {
            if (start_ == end_) return std::optional<std::string_view>();
            std::size_t lineEnd = end_;
            if (buffer_[lineEnd - 1] == '\r') --lineEnd;
            std::string_view line(buffer_.data() + start_, lineEnd - start_);
            start_ = end_;
            return std::optional<std::string_view>(line);
        }
        // Growth doubles the buffer up to maxLine_. From the default 64 KiB it takes five
        // doublings to reach 2 MiB. A buffer already at the limit and filled by one unfinished
        // line gives the error.
        if (end_ == buffer_.size()) {
            if (start_ > 0) {
                // Move the unfinished line to the front before growing.
                std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
                end_ -= start_;
                scanned -= start_;
                start_ = 0;
            }
            if (end_ == buffer_.size()) {
                if (buffer_.size() >= maxLine_)
                    return Error{"event stream line longer than " + std::to_string(maxLine_) + " bytes"};
                buffer_.resize(std::min(buffer_.size() * 2, maxLine_));
            }
        }
        auto n = source_(buffer_.data() + end_, buffer_.size() - end_);
        if (!n) return n.error();
        // A zero-byte read marks the end. The next pass then returns the last unterminated line,
        // or nullopt.
        if (*n == 0)
            eof_ = true;
        else
            end_ += *n;
    }
}

}  // namespace tamberlo
