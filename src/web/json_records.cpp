/*
 * Writes messages and model entries with JsonWriter in field order, leaving out or nulling fields
 * that have no value.
 */
#include "web/json_records.h"

namespace tamberlo {

void writeMessage(JsonWriter& w, const message& m) {
    w.beginObject().key("role").string(m.Role).key("content").string(m.Content);
    if (m.Timestamp != 0) w.key("timestamp").integer(m.Timestamp);
    w.endObject();
}

void writeMessagesOrNull(JsonWriter& w, const std::vector<message>& turns) {
    if (turns.empty()) {
        w.null();
        return;
    }
    w.beginArray();
    for (const auto& m : turns) writeMessage(w, m);
    w.endArray();
}

void writeModelInfo(JsonWriter& w, const modelInfo& m) {
    w.beginObject().key("name").string(m.Name).key("file").string(m.File).key("context_sizes");
    // A model with no context-size list is written as null instead of an empty array.
    if (!m.ContextSizes) {
        w.null();
    } else {
        w.beginArray();
        for (auto size : *m.ContextSizes) w.integer(size);
        w.endArray();
    }
    w.endObject();
}

}  // namespace tamberlo
