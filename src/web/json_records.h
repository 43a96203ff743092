#pragma once
// JSON forms of the records the service and the relay write: keys in field order, under their JSON names.

#include <vector>

#include "chat/message.h"
#include "llm/model_catalogue.h"
#include "web/json_writer.h"

namespace tamberlo {

// {"role","content","timestamp"}; the timestamp is left out when it is 0.
void writeMessage(JsonWriter& w, const message& m);

// A list of turns; an empty list is written as null (absent), as the sessions listing wants it.
void writeMessagesOrNull(JsonWriter& w, const std::vector<message>& turns);

// {"name","file","context_sizes"}
void writeModelInfo(JsonWriter& w, const modelInfo& m);

}  // namespace tamberlo
