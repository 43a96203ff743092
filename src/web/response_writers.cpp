/*
 * Formats the service's answers: writeJSON sends the status, no-cache headers and the body,
 * writeSSE writes one data event, and writeJSONError wraps text as {"error": text} through
 * writeJSON.
 */
#include "web/response_writers.h"

namespace tamberlo {

void writeJSON(ResponseWriter& w, int status, const JsonWriter& value) {
    w.setHeader("Content-Type", "application/json");
    w.setHeader("Cache-Control", "no-store, no-cache, must-revalidate, max-age=0");
    w.setHeader("Pragma", "no-cache");
    w.setHeader("Expires", "0");
    w.writeHeader(status);
    w.write(value.text() + "\n");
}

void writeSSE(ResponseWriter& w, const JsonWriter& value) {
    w.setHeader("Content-Type", "text/event-stream; charset=utf-8");
    w.setHeader("Cache-Control", "no-cache, no-transform");
    w.write("data: ");
    w.write(value.text());
    w.write("\n\n");
    // Flushing per event lets the page see each delta as soon as it is written.
    w.flush();
}

void writeJSONError(ResponseWriter& w, int status, std::string_view text) {
    JsonWriter json;
    json.beginObject().key("error").string(text).endObject();
    writeJSON(w, status, json);
}

}  // namespace tamberlo
