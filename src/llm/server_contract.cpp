/*
 * Turns a chatRequest into the JSON body of the chat POST, writing its members in a fixed order.
 */
#include "llm/server_contract.h"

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

}  // namespace tamberlo
