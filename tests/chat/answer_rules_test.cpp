/*
 * Table tests for the answer rules. They cover hiding a leading thinking block, spotting an answer
 * that echoes the user, the canned replies for greetings, thanks and single words, the identity
 * reply for the product name, and filler detection. Each row pairs an input with the exact
 * expected output and prints the input on failure.
 */
#include "chat/answer_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace tamberlo {
namespace {

// Builds the expected follow-up question; the caller passes the word already quoted and escaped
// the way the function under test should render it.
std::string followUp(const std::string& quotedWord) {
    return "Could you tell me more about what you mean by " + quotedWord + "?";
}

struct TextCase {
    std::string input;
    std::string expected;
};

struct PairCase {
    std::string user;
    std::string answer;
    bool expected;
};

TEST(VisibleAnswer, HidesALeadingThinkingBlock) {
    // Empty output is expected for every prefix of an opening tag and for an unclosed block, so
    // partial tags never reach the page. The opening tag must be lowercase and preceded only by
    // ASCII white space. The closing tag matches in any ASCII case, and only its first occurrence
    // ends the block.
    const TextCase cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"<", ""},
        {"\n\n<thin", ""},
        {"<think>", ""},
        {"<think>The user greets me, so", ""},
        {"<think>x</think>\n\nHello", "Hello"},
        {"<think>x</THINK>\n\nHello", "Hello"},
        {"<think>x</Think> \t\r\nHello", "Hello"},
        {" \n<think>x</think>Hello", "Hello"},
        {"<think>a</think>b</think>c", "b</think>c"},
        {"<think>\xC4\xB0\xC4\xB0</think>Hello", "Hello"},     // the tag is found in the text itself
        {"<think>x</thin\xE2\x84\xAA>Hello", ""},              // Kelvin sign is not an ASCII K
        {"<think>x</think>", ""},
        {"<THINK>x</think>Hello", "<THINK>x</think>Hello"},
        {"<thinking>x</thinking>Hello", "<thinking>x</thinking>Hello"},
        {"<thx", "<thx"},
        {"\n\nHello", "\n\nHello"},
        {"\xC2\xA0<think>x</think>Hi", "\xC2\xA0<think>x</think>Hi"},
    };
    for (const auto& c : cases) EXPECT_EQ(visibleAnswer(c.input), c.expected) << c.input;
}

// Every prefix length from 0 to the full size is tried; each visible text must start with the
// previous one, so text already streamed never has to be taken back.
TEST(VisibleAnswer, OnlyGrowsAsTheRawOutputGrows) {
    const std::string streams[] = {
        "\n<think>Plan: greet back.</THINK>\n\nHello there!",
        "  <thinking> is not a tag",
        "Plain answer with </think> inside",
    };
    for (const auto& raw : streams) {
        std::string previous;
        for (std::size_t n = 0; n <= raw.size(); ++n) {
            const std::string visible(visibleAnswer(raw.substr(0, n)));
            EXPECT_TRUE(visible.starts_with(previous)) << raw << " at " << n;
            previous = visible;
        }
    }
}

// The rows show that case and punctuation around the text are ignored but spacing inside it is
// not. Two texts left empty after trimming are never an echo.
TEST(IsEcho, ComparesTheTextsWithoutCaseAndSurroundingPunctuation) {
    const PairCase cases[] = {
        {"Hello!", "hello", true},
        {"What is AI?", "What is AI", true},
        {"Wait \xE2\x80\x94", "wait", true},                       // em dash
        {"(hello)", "  `hello`\n", true},
        {"\xC2\xA0hi\xE3\x80\x80", "hi", true},                    // Unicode white space is trimmed first
        {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2!", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true},
        {"\xC4\xB0stanbul", "istanbul", true},
        {"?!", "...", false},                                      // nothing left on either side
        {"", "", false},
        {"what is  AI", "what is AI", false},                      // inner spacing counts
        {"hello", "hello world", false},
        {"hello", "\xC2\xABhello\xC2\xBB", false},                 // guillemets are not trimmed
        {"hello\xE2\x80\x93", "hello", false},                     // en dash is not the em dash
    };
    for (const auto& c : cases) EXPECT_EQ(isEcho(c.user, c.answer), c.expected) << c.user << " / " << c.answer;
}

TEST(EchoFallback, PicksTheReplyByTheUsersText) {
    // Greetings and thanks map to fixed replies despite extra punctuation or case. A doubled inner
    // space, the product name and a full question fall to the clarification reply, and any other
    // single word gets the follow-up question.
    const TextCase cases[] = {
        {"Hi!", std::string(kGreetingReply)},
        {"Good evening.", std::string(kGreetingReply)},
        {"THANK YOU.", std::string(kThanksReply)},
        {"thank you very much!!", std::string(kThanksReply)},
        {"ty", std::string(kThanksReply)},
        {"good  morning", std::string(kClarificationReply)},
        {"Quantum", followUp("\"Quantum\"")},
        {"tamberlo", std::string(kClarificationReply)},
        {"What is quantum computing?", std::string(kClarificationReply)},
    };
    for (const auto& c : cases) EXPECT_EQ(echoFallback(c.input), c.expected) << c.input;
}

TEST(OneWordFollowUp, AsksAboutASingleWord) {
    // Greetings, the product name, several words and punctuation alone give an empty result.
    // Otherwise the word's quotes are dropped, and backslashes, control characters, invalid bytes
    // and non-printing code points are written as escapes. Printable letters stay as they are.
    const TextCase cases[] = {
        {"hello", ""},
        {"HELLO!", ""},
        {"Tamberlo?", ""},
        {"two words", ""},
        {"", ""},
        {"?!", ""},
        {"one\xC2\xA0two", ""},                                 // a no-break space makes two words
        {"Quantum?", followUp("\"Quantum\"")},
        {"\"Quantum\"", followUp("\"Quantum\"")},
        {"Quan\"tum", followUp("\"Quantum\"")},
        {"back\\slash", followUp("\"back\\\\slash\"")},
        {"x\a\by", followUp("\"x\\a\\by\"")},
        {"?\tword", followUp("\"\\tword\"")},                   // the tab survives the punctuation trim
        {"\xD0\x9A\xD0\x92\xD0\x90\xD0\x9D\xD0\xA2?", followUp("\"\xD0\x9A\xD0\x92\xD0\x90\xD0\x9D\xD0\xA2\"")},
        {"zero\xE2\x80\x8Bwidth", followUp("\"zero\\u200bwidth\"")},
        {"caf\xC3", followUp("\"caf\\xc3\"")},
        {"\xFF\xFE", followUp("\"\\xff\\xfe\"")},
        {"x\xC2\x80y", followUp("\"x\\u0080y\"")},
        {"tag\xF3\xA0\x82\x80", followUp("\"tag\\U000e0080\"")},
        {"\xF0\x9D\x94\xB8\xF0\x9F\x98\x80", followUp("\"\xF0\x9D\x94\xB8\xF0\x9F\x98\x80\"")},
    };
    for (const auto& c : cases) EXPECT_EQ(oneWordFollowUp(c.input), c.expected) << c.input;
}

TEST(EnforceIdentity, AnswersForTheProductsName) {
    struct Case {
        std::string user;
        std::string answer;
        std::string expected;
    };
    const std::string identity(kIdentityReply);
    // An empty expected string means no identity reply is imposed. The bare name triggers it
    // whatever the answer, and so does an answer asking back what the name means. A user who never
    // named the product keeps the answer.
    const Case cases[] = {
        {"Tamberlo?", "Tamberlo is a chat program.", identity},
        {"  TAMBERLO!  ", "", identity},
        {"What does tamberlo do?", "Sorry, what does Tamberlo mean?", identity},
        {"tamberlo rocks", "What do you mean by TAMBERLO exactly?", identity},
        {"Tell me about Tamberlo", "Tamberlo is a chat program.", ""},
        {"Hello", "What is Tamberlo?", ""},
        {"Tamberlos", "tell me more about tamberlo", identity},
        {"Tamberlo, hi", "What you mean by tamberlo?", identity},
    };
    for (const auto& c : cases) EXPECT_EQ(enforceIdentity(c.user, c.answer), c.expected) << c.user;
}

TEST(IsDegenerateAnswer, RecognisesFiller) {
    // Filler is matched whatever its case and surrounding spaces, but only with the ASCII
    // apostrophe, and an empty answer is not filler.
    const std::pair<std::string, bool> cases[] = {
        {"I'm here to help!", true},
        {"Sure. How can I help with that?", true},
        {"  I AM HERE TO HELP  ", true},
        {"Please PROVIDE more context.", true},
        {"Could you provide more context about the error?", true},
        {"I\xE2\x80\x99m here to help!", false},  // typographic apostrophe
        {"Paris is the capital of France.", false},
        {"", false},
    };
    for (const auto& [answer, expected] : cases) EXPECT_EQ(isDegenerateAnswer(answer), expected) << answer;
}

}  // namespace
}  // namespace tamberlo
