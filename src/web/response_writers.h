#pragma once
// The two ways the service answers: one complete JSON answer, or one event of an event stream.

#include "web/http_types.h"
#include "web/json_writer.h"

namespace tamberlo {

// Status, the no-cache headers, the JSON text and one line feed.
void writeJSON(ResponseWriter& w, int status, const JsonWriter& value);

// "data: " + JSON + two line feeds, in one piece, flushed at once.
void writeSSE(ResponseWriter& w, const JsonWriter& value);

// {"error": text}
void writeJSONError(ResponseWriter& w, int status, std::string_view text);

}  // namespace tamberlo
