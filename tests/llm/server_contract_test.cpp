/*
 * Tests both directions of the chat protocol. encodeChatRequest must produce an exact JSON text,
 * and decodeStreamChunk must turn one event payload into a choice, its content and any error. The
 * chunk cases fix the rules: a null counts as absent, a wrong type fails, a repeated member keeps
 * its last value, and only the first choice is read.
 */
#include "llm/server_contract.h"

#include <gtest/gtest.h>

namespace tamberlo {
namespace {

TEST(ServerContractTest, RequestBodyHasItsKeysInOrderAndMessagesWithoutTimestamps) {
    chatRequest request;
    request.Messages = {{"system", "Be <brief>", 0}, {"user", "Hi", 1700000000000}};
    EXPECT_EQ(encodeChatRequest(request),
              R"({"model":"Qwen3","messages":[{"role":"system","content":"Be \u003cbrief\u003e"},{"role":"user","content":"Hi"}],)"
              R"("temperature":0.2,"max_tokens":300,"stream":true,"chat_template_kwargs":{"enable_thinking":false}})");
}

// The defaults describe a chunk that decoded with no choice, no content and no error.
struct ChunkCase {
    const char* what;
    std::string payload;
    bool decodes;
    bool hasChoice = false;
    std::string content = "";
    bool hasError = false;
    std::string errorMessage = "";
};

TEST(ServerContractTest, ChunkDecoding) {
    // An invalid byte becomes U+FFFD, EF BF BD in UTF-8. Numbers that overflow a double fail,
    // while those that underflow read as zero. A NUL byte ends the payload, so whatever follows it
    // is ignored.
    const ChunkCase cases[] = {
        {"the real first chunk: content null",
         R"({"choices":[{"finish_reason":null,"index":0,"delta":{"role":"assistant","content":null}}],"created":1,"id":"x","model":"m","object":"chat.completion.chunk"})",
         true, true, ""},
        {"content", R"({"choices":[{"delta":{"content":" rodz"}}]})", true, true, " rodz"},
        {"content with a byte that is not UTF-8", "{\"choices\":[{\"delta\":{\"content\":\"a\xFF\xC3\xA9\"}}]}", true, true,
         "a\xEF\xBF\xBD\xC3\xA9"},
        {"final chunk with timings", R"({"choices":[{"finish_reason":"length","index":0,"delta":{}}],"timings":{"prompt_n":58}})", true, true, ""},
        {"no choices", R"({"choices":[]})", true, false},
        {"choices null", R"({"choices":null})", true, false},
        {"delta null", R"({"choices":[{"delta":null}]})", true, true},
        {"error object", R"({"error":{"code":500,"message":"boom","type":"server_error"}})", true, false, "", true, "boom"},
        {"error with empty message", R"({"error":{"message":""}})", true, false, "", true, ""},
        {"error without message", R"({"error":{}})", true, false, "", true, ""},
        {"error null", R"({"error":null,"choices":[{"delta":{"content":"a"}}]})", true, true, "a"},
        {"other members ignored whatever they hold", R"({"id":5,"model":[],"choices":[{"index":"x","delta":{"content":"a","role":7}}]})", true, true, "a"},
        {"escapes in the content", R"({"choices":[{"delta":{"content":"\u00e9\n\"\ud83d\ude00"}}]})", true, true,
         "\xC3\xA9\n\"\xF0\x9F\x98\x80"},
        {"first choice null", R"({"choices":[null]})", true, true},
        {"only the first choice is read", R"({"choices":[{"delta":{"content":"a"}},5,{"delta":3}]})", true, true, "a"},
        {"the same names deeper down are other members", R"({"x":{"choices":5,"error":1},"choices":[{"x":{"delta":1}}]})", true, true},
        {"a repeated member: the last one counts", R"({"choices":5,"choices":[{"delta":{"content":"a","content":"b"}}]})", true, true, "b"},
        {"a repeated member replaces what the first one held", R"({"choices":[{"delta":{"content":"a"}}],"choices":[]})", true, false},
        {"a repeated error", R"({"error":{"message":"a"},"error":null})", true, false},
        {"not JSON", "{oops", false},
        {"not an object", R"([{"choices":[]}])", false},
        {"text after the object", R"({"choices":[]} x)", false},
        {"first choice not an object", R"({"choices":["a"]})", false},
        {"numbers a double holds, the smallest reading as zero",
         R"({"a":[1.7976931348623157e308,-1e-999,0.5e-400,123456789012345678901234567890,0e999999]})", true},
        {"a number too large for a double", R"({"a":1.5e999})", false},
        {"a negative number too large for a double", R"({"a":-1.0E+400})", false},
        {"a number too large without an exponent", "{\"a\":" + std::string(310, '9') + ".5}", false},
        {"a NUL byte ends the text", std::string(R"({"choices":[{"delta":{"content":"x"}}]})") + '\0' + "junk", true, true, "x"},
        {"choices not an array", R"({"choices":{}})", false},
        {"delta not an object", R"({"choices":[{"delta":"a"}]})", false},
        {"content not a text", R"({"choices":[{"delta":{"content":5}}]})", false},
        {"error not an object", R"({"error":"boom"})", false},
        {"error message not a text", R"({"error":{"message":1}})", false},
    };
    for (const auto& c : cases) {
        auto chunk = decodeStreamChunk(c.payload);
        ASSERT_EQ(chunk.has_value(), c.decodes) << c.what;
        // The field checks apply only to payloads that were meant to decode.
        if (!chunk) continue;
        EXPECT_EQ(chunk->hasChoice, c.hasChoice) << c.what;
        EXPECT_EQ(chunk->content, c.content) << c.what;
        EXPECT_EQ(chunk->hasError, c.hasError) << c.what;
        EXPECT_EQ(chunk->errorMessage, c.errorMessage) << c.what;
    }
}

}  // namespace
}  // namespace tamberlo
