/*
 * Runs one chat turn end to end. prepareMessage admits the user text and gives the history window,
 * which is posted to the model server at the app's current URL. readStream accumulates raw model
 * text and streams visible text past the threshold. When the stream ends, chooseAnswer applies the
 * answer rules and the unsent remainder goes out as a last delta. The answer is stored and done
 * sent. After admission, every failure rolls the session back to its previous length before
 * reporting.
 */
#include "chat/completion_relay.h"

#include <mutex>

#include "chat/answer_rules.h"
#include "chat/line_reader.h"
#include "chat/session_store.h"
#include "chat/unicode_text.h"
#include "llm/http_client.h"
#include "llm/server_contract.h"
#include "main/app.h"

namespace tamberlo {
namespace {

constexpr std::string_view kDataPrefix = "data: ";
constexpr std::string_view kEndMarker = "[DONE]";

bool containsProductName(const std::string& userText) {
    return lowerCase(userText).find("tamberlo") != std::string::npos;
}

// The answer that replaces or keeps the final text, by the first rule that applies.
std::string chooseAnswer(const std::string& userText, const std::string& finalText) {
    // Identity comes first, then echo, then the one-word follow-up, which replaces only a filler
    // answer.
    if (auto identity = enforceIdentity(userText, finalText); !identity.empty()) return identity;
    if (isEcho(userText, finalText)) return echoFallback(userText);
    if (auto followUp = oneWordFollowUp(userText); !followUp.empty() && isDegenerateAnswer(finalText)) return followUp;
    return finalText;
}

// Reads the event stream into the raw text; returns the failure that ends the turn, if any.
Status readStream(HttpResponse& response, bool holdBack, std::string& raw,
                  std::size_t& sent, ChatEventSink& sink) {
    // The reader pulls bytes through response.read; an error ends the turn, and an empty line
    // result marks the end of the body.
    LineReader reader([&](char* buf, std::size_t n) { return response.read(buf, n); });
    for (;;) {
        auto line = reader.next();
        if (!line) return line.error();
        if (!*line) return {};
        const std::string_view text = **line;
        // Lines other than data lines, such as comments or event names, are skipped.
        if (text.substr(0, kDataPrefix.size()) != kDataPrefix) continue;
        std::string_view payload = trimWhiteSpace(text.substr(kDataPrefix.size()));
        if (payload == kEndMarker) return {};
        auto chunk = decodeStreamChunk(payload);
        // Payloads that do not decode are skipped, not fatal.
        if (!chunk) continue;
        if (chunk->hasError) return Error{chunk->errorMessage};
        if (!chunk->hasChoice) continue;
        raw += chunk->content;
        const std::string_view visible = visibleAnswer(raw);
        // visible only grows, so only its new tail is sent: at 40 bytes nothing, at 70 all 70, at
        // 90 the last 20.
        if (!holdBack && visible.size() >= kStreamingThreshold && visible.size() > sent) {
            sink.delta(visible.substr(sent));
            sent = visible.size();
        }
    }
}

}  // namespace

void streamMessage(app& a, const std::string& sessionId, const std::string& text, ChatEventSink& sink) {
    auto admitted = prepareMessage(a, sessionId, text);
    if (!admitted) return sink.error(admitted.error().text);
    const std::size_t previousLength = admitted->previousLength;
    // The admitted text comes from the window's last message, not from `text`.
    const std::string userText = admitted->window.back().Content;

    auto fail = [&](const std::string& why) {
        rollbackMessage(a, sessionId, previousLength);
        sink.error(why);
    };

    chatRequest request;
    request.Messages = std::move(admitted->window);
    std::string url;
    {
        // apiURL is read under a.mu and copied before the request.
        std::lock_guard lock(a.mu);
        url = a.apiURL;
    }
    auto response = a.client->post(url, "application/json", encodeChatRequest(request), a.ctx.get_token());
    if (!response) return fail(response.error().text);
    HttpResponse& body = **response;

    if (body.status() < 200 || body.status() > 299) {
        std::string errorBody;
        char buf[16384];
        // Reads a non-2xx body for the error message, stopping at kErrorBodyLimit bytes.
        while (errorBody.size() < kErrorBodyLimit) {
            auto n = body.read(buf, std::min(sizeof buf, kErrorBodyLimit - errorBody.size()));
            if (!n || *n == 0) break;
            errorBody.append(buf, *n);
        }
        return fail("llama server returned " + std::to_string(body.status()) + " " + body.reason() + ": " +
                    std::string(trimWhiteSpace(errorBody)));
    }

    // Holds back the whole answer when the one-word or name rules could replace it, so nothing
    // streams that might be replaced.
    const bool holdBack = !oneWordFollowUp(userText).empty() || containsProductName(userText);
    std::string raw;
    std::size_t sent = 0;
    // sent reports how many visible bytes went out as deltas.
    if (auto read = readStream(body, holdBack, raw, sent, sink); !read) return fail(read.error().text);

    const std::string finalText(trimWhiteSpace(visibleAnswer(raw)));
    if (finalText.empty()) return fail("the model returned an empty answer");
    const std::string answer = chooseAnswer(userText, finalText);

    // With nothing streamed the whole answer goes out; with 70 bytes sent and a 100-byte answer,
    // only the last 30.
    if (sent == 0)
        sink.delta(answer);
    else if (sent < answer.size())
        sink.delta(std::string_view(answer).substr(sent));
    // Stored before done, so a client that sees done can rely on the stored session.
    storeAnswer(a, sessionId, answer);
    sink.done();
}

}  // namespace tamberlo
