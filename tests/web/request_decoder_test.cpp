/*
 * These tests check the request decoders, which turn a body into a typed request or the single
 * error "Invalid request.". Keys match without regard to case, the last repeated key wins, and
 * null leaves a field empty. Text after the first value is ignored, and a field of the wrong type
 * fails. Only a prefix of the body up to a size limit is decoded, and the instructions decoder
 * uses its own larger limit.
 */
#include "web/request_decoder.h"

#include <gtest/gtest.h>

namespace tamberlo {
namespace {

// Fields not listed in a case default to empty, which is what a successful decode of "{}" or
// "null" yields.
struct ChatCase {
    const char* what;
    std::string body;
    bool ok;
    std::string sessionId = "";
    std::string content = "";
};

TEST(RequestDecoderTest, ChatBodies) {
    const ChatCase cases[] = {
        {"plain", R"({"session_id":"chat-1","content":"hi"})", true, "chat-1", "hi"},
        {"keys without regard to case", R"({"Session_ID":"chat-2","CONTENT":"x"})", true, "chat-2", "x"},
        {"the last of a repeated key counts", R"({"content":"a","content":"b"})", true, "", "b"},
        {"exact and folded spellings are one key", R"({"content":"a","Content":"b"})", true, "", "b"},
        {"unknown keys ignored whatever they hold", R"({"x":[1,{"y":null}],"content":"c","z":1.5})", true, "", "c"},
        {"null member leaves the value empty", R"({"content":null})", true, "", ""},
        {"null at the top is an empty request", "null", true},
        {"whatever follows the first value is ignored", R"({"content":"c"} trailing {garbage)", true, "", "c"},
        {"empty object", "{}", true},
        {"empty body", "", false},
        {"not JSON", "hello", false},
        {"unfinished", R"({"content":"c")", false},
        {"array at the top", "[]", false},
        {"text at the top", R"("x")", false},
        {"number for content", R"({"content":5})", false},
        {"object for content", R"({"content":{}})", false},
        {"bool for session", R"({"session_id":true})", false},
        {"invalid UTF-8 is repaired, not refused", "{\"content\":\"a\xFF\"}", true, "", "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        auto r = decodeChatTurnRequest(c.body);
        ASSERT_EQ(r.ok(), c.ok) << c.what;
        if (!r) {
            EXPECT_EQ(r.error().text, "Invalid request.");
            continue;
        }
        EXPECT_EQ(r->sessionId, c.sessionId) << c.what;
        EXPECT_EQ(r->content, c.content) << c.what;
    }
}

TEST(RequestDecoderTest, ContextSizeMustBeA64BitInteger) {
    // The context size must be a JSON integer within int64. INT64_MAX is accepted and one more is
    // not. 2048.0 and 2e3 are refused even though they are whole numbers. A negative value passes
    // decoding, and a missing field gives 0.
    const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
        {R"({"model":"m","context_size":2048})", 2048},
        {R"({"model":"m","context_size":-1})", -1},
        {R"({"model":"m","context_size":9223372036854775807})", INT64_MAX},
        {R"({"model":"m","context_size":9223372036854775808})", std::nullopt},
        {R"({"model":"m","context_size":99999999999999999999})", std::nullopt},
        {R"({"model":"m","context_size":2048.0})", std::nullopt},
        {R"({"model":"m","context_size":2e3})", std::nullopt},
        {R"({"model":"m","context_size":"2048"})", std::nullopt},
        {R"({"model":"m"})", 0},
    };
    for (const auto& [body, size] : cases) {
        auto r = decodeModelLoadRequest(body);
        ASSERT_EQ(r.ok(), size.has_value()) << body;
        if (r) {
            EXPECT_EQ(r->contextSize, *size) << body;
            EXPECT_EQ(r->model, "m");
        }
    }
}

TEST(RequestDecoderTest, TheLimitIsWhatTheDecoderSees) {
    // Builds an object exactly total bytes long. The 12-byte head and 2-byte tail leave total − 14
    // bytes of 'x', then after is appended past the object's end.
    auto bodyOfSize = [](std::size_t total, const std::string& after) {
        const std::string head = R"({"content":")", tail = R"("})";
        return head + std::string(total - head.size() - tail.size(), 'x') + tail + after;
    };
    // An object that ends exactly at the limit, followed by anything, is accepted.
    EXPECT_TRUE(decodeChatTurnRequest(bodyOfSize(kRequestBodyLimit, std::string(1000, '!'))));
    // One byte longer and the object no longer ends within what the decoder sees.
    EXPECT_FALSE(decodeChatTurnRequest(bodyOfSize(kRequestBodyLimit + 1, "")));

    auto instructionsOfSize = [](std::size_t total) {
        const std::string head = R"({"instructions":")", tail = R"("})";
        return head + std::string(total - head.size() - tail.size(), 'y') + tail;
    };
    EXPECT_TRUE(decodeInstructionsRequest(instructionsOfSize(kInstructionsBodyLimit)));
    EXPECT_FALSE(decodeInstructionsRequest(instructionsOfSize(kInstructionsBodyLimit + 1)));
    // A body longer than kRequestBodyLimit still decodes as instructions, because that decoder
    // reads up to kInstructionsBodyLimit.
    EXPECT_TRUE(decodeInstructionsRequest(instructionsOfSize(kRequestBodyLimit + 1))) << "the larger limit applies";
}

TEST(RequestDecoderTest, OtherRequests) {
    auto close = decodeCloseChatRequest(R"({"session_id":"chat-7"})");
    ASSERT_TRUE(close);
    EXPECT_EQ(close->sessionId, "chat-7");
    auto saved = decodeInstructionsRequest(R"({"instructions":""})");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->instructions, "");
    // A number for "instructions" is a wrong type and fails, like the other decoders.
    EXPECT_FALSE(decodeInstructionsRequest(R"({"instructions":1})"));
}

}  // namespace
}  // namespace tamberlo
