/*
 * Adapts ChatEventSink to an event stream: each delta, error or done call becomes a one-member
 * JSON object sent as its own flushed event.
 */
#pragma once
// A chat turn's events written to the page as an event stream.

#include "chat/event_sink.h"
#include "web/http_types.h"
#include "web/json_writer.h"
#include "web/response_writers.h"

namespace tamberlo {

class SseSink final : public ChatEventSink {
public:
    // The writer is held by reference, so it must outlive the sink.
    explicit SseSink(ResponseWriter& w) : w_(w) {}
    void delta(std::string_view text) override { send(JsonWriter().beginObject().key("delta").string(text).endObject()); }
    void error(std::string_view text) override { send(JsonWriter().beginObject().key("error").string(text).endObject()); }
    void done() override { send(JsonWriter().beginObject().key("done").boolean(true).endObject()); }

private:
    void send(const JsonWriter& event) { writeSSE(w_, event); }
    ResponseWriter& w_;
};

}  // namespace tamberlo
