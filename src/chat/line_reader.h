#pragma once
// Reads an event stream line by line through a buffer that starts small and grows to a hard limit, so one
// endless line cannot eat the machine's memory.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tamberlo {

class LineReader {
public:
    // Reads up to n bytes into buf; 0 means the end of the body.
    using Source = std::function<Result<std::size_t>(char* buf, std::size_t n)>;

    static constexpr std::size_t kInitialBuffer = 64 * 1024;
    static constexpr std::size_t kMaxLine = 2 * 1024 * 1024;

    explicit LineReader(Source source, std::size_t initial = kInitialBuffer, std::size_t maxLine = kMaxLine);

    // The next line without its line feed (and without a carriage return right before it); nullopt at the end
    // of the body. The last line may end at the end of the body. A line that does not fit the limit, with its
    // line end, or a read failure gives an error. The line is a view into the buffer, valid until the next
    // call: a streamed answer is many short lines, and a copy of each would cost more than reading it.
    Result<std::optional<std::string_view>> next();

private:
    Source source_;
    std::string buffer_;
    std::size_t start_ = 0;  // first unread byte in buffer_
    std::size_t end_ = 0;    // one past the last filled byte
    std::size_t maxLine_;
    bool eof_ = false;
};

}  // namespace tamberlo
