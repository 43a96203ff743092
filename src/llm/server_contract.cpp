#include "llm/server_contract.h"

#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "web/json_records.h"

namespace tamberlo {

std::string encodeChatRequest(const chatRequest& request) {
    JsonWriter w;
    w.beginObject().key("model").string(request.Model).key("messages").beginArray();
    for (const auto& m : request.Messages) {
        // Only role and content reach the model server.
        writeMessage(w, message{m.Role, m.Content, 0});
    }
    w.endArray()
        .key("temperature").number(request.Temperature)
        .key("max_tokens").integer(request.MaxTokens)
        .key("stream").boolean(request.Stream)
        .key("chat_template_kwargs").beginObject().key("enable_thinking").boolean(request.EnableThinking).endObject()
        .endObject();
    return w.take();
}

std::optional<streamResponse> decodeStreamChunk(std::string_view payload) {
    using json = nlohmann::json;
    // A payload is repaired (a copy) only when it is not valid UTF-8, which the JSON reader would refuse.
    json doc = isValidUtf8(payload) ? json::parse(payload, nullptr, /*allow_exceptions=*/false)
                                    : json::parse(repairUtf8(payload), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    streamResponse chunk;

    if (auto choices = doc.find("choices"); choices != doc.end() && !choices->is_null()) {
        if (!choices->is_array()) return std::nullopt;
        if (!choices->empty()) {
            chunk.hasChoice = true;
            const json& first = (*choices)[0];
            if (!first.is_null()) {
                if (!first.is_object()) return std::nullopt;
                if (auto delta = first.find("delta"); delta != first.end() && !delta->is_null()) {
                    if (!delta->is_object()) return std::nullopt;
                    if (auto content = delta->find("content"); content != delta->end() && !content->is_null()) {
                        if (!content->is_string()) return std::nullopt;
                        chunk.content = content->get<std::string>();
                    }
                }
            }
        }
    }
    if (auto error = doc.find("error"); error != doc.end() && !error->is_null()) {
        if (!error->is_object()) return std::nullopt;
        chunk.hasError = true;
        if (auto text = error->find("message"); text != error->end() && !text->is_null()) {
            if (!text->is_string()) return std::nullopt;
            chunk.errorMessage = text->get<std::string>();
        }
    }
    return chunk;
}

}  // namespace tamberlo
