/*
 * Times one chat turn two ways and fills a Turn. directTurn posts a streaming chat-completions
 * request straight to the double on a fresh connection. programTurn posts to the program's
 * /api/chat on a kept-alive Connection. Each passes the shared reader a lambda that parses
 * payloads as JSON, records arrival times in an Arrivals and returns false at the end event.
 * answerPiecesJson builds the fixed list of answer pieces.
 */
#include "turns.h"

#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "stream_reader.h"

namespace tamberlo::bench {

namespace {

using json = nlohmann::json;

// The same question each turn, so both paths ask for the same work.
constexpr const char* kUserText = "Tell me a long story about a lighthouse, please.";
// The same 64 at which the product's relay starts streaming, so direct firstMs is measured at the
// same point.
constexpr std::size_t kStreamingThreshold = 64;

// Tracks when pieces of answer text arrive.
struct Arrivals {
    // Set at construction, so direct timings include connecting and writing the request.
    Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> last;
    Turn turn;
    void piece(Clock::time_point at) {
        // A gap needs a previous piece; pieces at 10 ms and 25 ms give 15 ms.
        if (last) turn.maxGapMs = std::max(turn.maxGapMs, ms(*last, at));
        last = at;
        ++turn.pieces;
    }
};

}  // namespace

std::string answerPiecesJson() {
    json pieces = json::array();
    // i stays below 1000, so each word keeps three digits: "word000 " to "word299 ", 2400 bytes in
    // all.
    for (int i = 0; i < kAnswerChunks; ++i) {
        char word[16];
        std::snprintf(word, sizeof word, "word%03d ", i);  // 8 bytes
        pieces.push_back(word);
    }
    return pieces.dump();
}

Turn directTurn(std::uint16_t doublePort) {
    const std::string body =
        json{{"messages", json::array({json{{"role", "user"}, {"content", kUserText}}})}, {"stream", true}}.dump();
    Arrivals a;
    std::size_t text = 0;
    auto result = exchange(doublePort, httpRequest(doublePort, "POST", "/v1/chat/completions", body),
                           [&](std::string_view payload, Clock::time_point at) {
                               // The end marker fixes totalMs; returning false stops payloads
                               // while the reader still drains the answer.
                               if (payload == "[DONE]") {
                                   a.turn.totalMs = ms(a.start, at);
                                   a.turn.ok = true;
                                   return false;
                               }
                               // Parses without throwing; payloads that are not JSON are skipped.
                               auto chunk = json::parse(payload, nullptr, false);
                               if (chunk.is_discarded()) return true;
                               const auto& delta = chunk["choices"][0]["delta"];
                               if (delta.contains("content") && delta["content"].is_string()) {
                                   std::size_t before = text;
                                   text += delta["content"].get_ref<const std::string&>().size();
                                   // Empty content strings do not count as a piece.
                                   if (text > before) a.piece(at);
                                   // firstMs is the piece whose bytes first bring the total to 64;
                                   // with 8-byte pieces, the 8th takes it from 56 to 64.
                                   if (before < kStreamingThreshold && text >= kStreamingThreshold)
                                       a.turn.firstMs = ms(a.start, at);
                               }
                               return true;
                           });
    // A reader failure takes precedence; otherwise a turn without the end marker is reported with
    // the HTTP status.
    if (!result.ok) a.turn.error = result.error;
    else if (!a.turn.ok) a.turn.error = "no [DONE] (status " + std::to_string(result.status) + ")";
    return a.turn;
}

Turn programTurn(Connection& service, std::uint16_t hostPort, const std::string& sessionId) {
    const std::string body = json{{"session_id", sessionId}, {"content", kUserText}}.dump();
    Arrivals a;
    auto result = service.exchange(httpRequest(hostPort, "POST", "/api/chat", body, true),
                           [&](std::string_view payload, Clock::time_point at) {
                               auto event = json::parse(payload, nullptr, false);
                               if (event.is_discarded()) return true;
                               if (event.contains("delta")) {
                                   // The program itself holds text back until 64 bytes, so its
                                   // first delta already marks that point.
                                   if (a.turn.pieces == 0) a.turn.firstMs = ms(a.start, at);
                                   a.piece(at);
                               }
                               if (event.contains("error")) {
                                   // An error event ends the turn, and its message is kept instead
                                   // of the generic one below.
                                   a.turn.error = event["error"].get<std::string>();
                                   return false;
                               }
                               if (event.contains("done")) {
                                   a.turn.totalMs = ms(a.start, at);
                                   a.turn.ok = true;
                                   return false;
                               }
                               return true;
                           });
    if (!result.ok) a.turn.error = result.error;
    else if (!a.turn.ok && a.turn.error.empty()) a.turn.error = "no done event (status " + std::to_string(result.status) + ")";
    return a.turn;
}

}  // namespace tamberlo::bench
