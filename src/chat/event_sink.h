#pragma once
// Where a chat turn's events go: the web service writes them to the page as an event stream, tests record
// them. A sink whose page has gone away swallows events silently.

#include <string_view>

namespace tamberlo {

class ChatEventSink {
public:
    virtual ~ChatEventSink() = default;
    virtual void delta(std::string_view text) = 0;
    virtual void error(std::string_view text) = 0;
    virtual void done() = 0;
};

}  // namespace tamberlo
