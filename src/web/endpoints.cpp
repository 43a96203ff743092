/*
 * Binds each /api/ path to a handler that reads or changes the shared app under its mutex mu and
 * answers in JSON. Most handlers copy what they need while holding mu and build the answer after
 * releasing it; models writes its answer under the lock. Slow work, such as saving instructions or
 * restarting the model server, runs outside mu, and the app is updated only after that work
 * succeeds. Model switches are also serialized by switchMu, which is taken before mu. Bodies that
 * fail to decode get 400, and conflicts with the app's current state mostly get 409.
 */
#include "web/endpoints.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "chat/completion_relay.h"
#include "chat/session_store.h"
#include "core/instructions.h"
#include "llm/supervisor.h"
#include "main/app.h"
#include "web/json_records.h"
#include "web/request_decoder.h"
#include "web/response_writers.h"
#include "web/sse_sink.h"

namespace tamberlo {
namespace {

// The one message sent for any body a decoder rejects, whatever the fault in it.
constexpr const char* kInvalidRequest = "Invalid request.";

// Answers 405 without reading the body or taking mu when the method is not one of the allowed.
bool refuseMethod(const HttpRequest& request, ResponseWriter& w, std::initializer_list<std::string_view> allowed) {
    // Methods are compared exactly, so letter case matters: "post" is refused on a POST-only path.
    for (auto m : allowed)
        if (request.method == m) return false;
    w.setHeader("Content-Type", "text/plain; charset=utf-8");
    w.setHeader("X-Content-Type-Options", "nosniff");
    w.writeHeader(405);
    w.write("method not allowed\n");
    return true;
}

// The shared {"ok":true} answer for handlers that succeed with nothing else to report.
void writeOk(ResponseWriter& w) {
    JsonWriter json;
    json.beginObject().key("ok").boolean(true).endObject();
    writeJSON(w, 200, json);
}

// Copies the three fields under mu and probes outside the lock, so a slow probe does not hold up
// other handlers.
void status(app& a, const HttpRequest&, ResponseWriter& w) {
    bool busy, ready;
    std::string text;
    {
        std::lock_guard lock(a.mu);
        busy = a.busy;
        ready = a.ready;
        text = a.status;
    }
    // Probed only while the stored flag says not ready; a successful probe reports "Ready" in
    // place of the stored status text for this reply.
    if (!ready) ready = probeReady(a);
    JsonWriter json;
    json.beginObject().key("busy").boolean(busy).key("ready").boolean(ready).key("status").string(ready ? "Ready" : text).endObject();
    writeJSON(w, 200, json);
}

void models(app& a, const HttpRequest&, ResponseWriter& w) {
    // The answer is written while mu is held, so it shows one consistent selection.
    std::lock_guard lock(a.mu);
    JsonWriter json;
    json.beginObject().key("context_size").integer(a.contextSize).key("models").beginArray();
    for (const auto& m : a.models) writeModelInfo(json, m);
    json.endArray().key("selected").string(a.model).endObject();
    writeJSON(w, 200, json);
}

// True only when some catalogue entry has this file and lists this exact context size; an entry
// with no ContextSizes list matches nothing.
bool catalogueOffers(const app& a, const modelLoadRequest& r) {
    return std::any_of(a.models.begin(), a.models.end(), [&](const modelInfo& m) {
        return m.File == r.model && m.ContextSizes &&
               std::find(m.ContextSizes->begin(), m.ContextSizes->end(), r.contextSize) != m.ContextSizes->end();
    });
}

void modelLoad(app& a, const HttpRequest& request, ResponseWriter& w) {
    if (refuseMethod(request, w, {"POST"})) return;
    auto decoded = decodeModelLoadRequest(request.body);
    if (!decoded) return writeJSONError(w, 400, kInvalidRequest);
    // One switch at a time, from the busy test until the selection is recorded, so every switch ends with
    // exactly one server running the pair that model and contextSize name.
    std::lock_guard switching(a.switchMu);
    {
        std::lock_guard lock(a.mu);
        if (a.busy) return writeJSONError(w, 409, "Wait for the current response to finish.");
        if (!catalogueOffers(a, *decoded)) return writeJSONError(w, 400, "Unsupported model or context size.");
        // Cleared before the restart, so /api/status shows the initializing text for the whole
        // restart unless its probe succeeds.
        a.ready = false;
        a.status = "Initializing models...";
    }
    // Runs outside mu so the other handlers stay responsive during the restart; on failure, model
    // and contextSize keep their earlier values.
    if (auto restarted = restartServer(a, decoded->model, decoded->contextSize); !restarted)
        return writeJSONError(w, 500, restarted.error().text);
    {
        std::lock_guard lock(a.mu);
        // Recorded only after a successful restart, so the selection that models reports changes
        // only once the new server is up.
        a.model = decoded->model;
        a.contextSize = decoded->contextSize;
    }
    writeOk(w);
}

// The number after "chat-" (or of the whole id without that prefix); 0 when it is not a number.
std::int64_t sessionNumber(const std::string& id) {
    std::string_view digits = id;
    // rfind at position 0 is a prefix test: "chat-12" leaves "12", and "12" stays "12".
    if (digits.rfind("chat-", 0) == 0) digits.remove_prefix(5);
    std::int64_t n = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Trailing text or overflow gives 0: "chat-7a" and "chat-" both give 0.
    if (error != std::errc() || end != digits.data() + digits.size()) return 0;
    return n;
}

void sessions(app& a, const HttpRequest&, ResponseWriter& w) {
    // Copies the sessions under mu so that sorting and encoding run without the lock.
    std::vector<std::pair<std::string, std::vector<message>>> dumps;
    {
        std::lock_guard lock(a.mu);
        for (const auto& [id, turns] : a.sessions) dumps.emplace_back(id, turns);
    }
    // Orders by number, so chat-10 follows chat-9 instead of chat-1 as text order would; being
    // stable, ids that all give 0 keep their order from a.sessions.
    std::stable_sort(dumps.begin(), dumps.end(),
                     [](const auto& x, const auto& y) { return sessionNumber(x.first) < sessionNumber(y.first); });
    JsonWriter json;
    json.beginObject().key("sessions").beginArray();
    for (const auto& [id, turns] : dumps) {
        json.beginObject().key("session_id").string(id).key("messages");
        // A session with no turns is written as null.
        writeMessagesOrNull(json, turns);
        json.endObject();
    }
    json.endArray().endObject();
    writeJSON(w, 200, json);
}

// GET returns both the built-in default and the current text; POST saves to disk first and only
// then updates the app.
void instructions(app& a, const HttpRequest& request, ResponseWriter& w) {
    if (refuseMethod(request, w, {"GET", "POST"})) return;
    if (request.method == "GET") {
        std::string text;
        {
            std::lock_guard lock(a.mu);
            text = a.instructions;
        }
        JsonWriter json;
        json.beginObject().key("default").string(kDefaultInstructions).key("instructions").string(text).endObject();
        return writeJSON(w, 200, json);
    }
    auto decoded = decodeInstructionsRequest(request.body);
    if (!decoded) return writeJSONError(w, 400, kInvalidRequest);
    // Saved before the in-memory copy changes, so a failed save leaves the app's instructions as
    // they were.
    if (auto saved = saveInstructions(decoded->instructions); !saved)
        return writeJSONError(w, 500, "Could not save custom instructions: " + saved.error().text);
    {
        std::lock_guard lock(a.mu);
        a.instructions = decoded->instructions;
    }
    writeOk(w);
}

void newChatEndpoint(app& a, const HttpRequest& request, ResponseWriter& w) {
    if (refuseMethod(request, w, {"POST"})) return;
    auto id = newChat(a);
    // A refusal from newChat is reported as 409, carrying its own text.
    if (!id) return writeJSONError(w, 409, id.error().text);
    JsonWriter json;
    json.beginObject().key("session_id").string(*id).endObject();
    writeJSON(w, 200, json);
}

void closeChatEndpoint(app& a, const HttpRequest& request, ResponseWriter& w) {
    if (refuseMethod(request, w, {"POST"})) return;
    auto decoded = decodeCloseChatRequest(request.body);
    if (!decoded) return writeJSONError(w, 400, kInvalidRequest);
    // A refusal from closeChat is reported as 409, carrying its own text.
    if (auto closed = closeChat(a, decoded->sessionId); !closed) return writeJSONError(w, 409, closed.error().text);
    JsonWriter json;
    // A successful close answers with an empty replacement id.
    json.beginObject().key("replacement_session_id").string("").endObject();
    writeJSON(w, 200, json);
}

void chat(app& a, const HttpRequest& request, ResponseWriter& w) {
    if (refuseMethod(request, w, {"POST"})) return;
    auto decoded = decodeChatTurnRequest(request.body);
    if (!decoded) return writeJSONError(w, 400, kInvalidRequest);
    // Only a decoding failure is answered as a JSON error; from here on, the answer is written
    // through the sink.
    SseSink sink(w);
    streamMessage(a, decoded->sessionId, decoded->content, sink);
}

}  // namespace

void registerEndpoints(Router& router, app& a) {
    // Each closure captures the app by reference, so the app must outlive the router.
    auto bind = [&a](void (*endpoint)(app&, const HttpRequest&, ResponseWriter&)) {
        return [&a, endpoint](const HttpRequest& request, ResponseWriter& w) { endpoint(a, request, w); };
    };
    router.exact("/api/status", bind(status));
    router.exact("/api/models", bind(models));
    router.exact("/api/model/load", bind(modelLoad));
    router.exact("/api/sessions", bind(sessions));
    router.exact("/api/instructions", bind(instructions));
    router.exact("/api/new-chat", bind(newChatEndpoint));
    router.exact("/api/close-chat", bind(closeChatEndpoint));
    router.exact("/api/chat", bind(chat));
}

}  // namespace tamberlo
