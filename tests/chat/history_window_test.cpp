/*
 * Tests the history window. windowStart finds the oldest stored turn from which all turns stay
 * within the budget, then skips one leading assistant turn. historyWindow copies those turns
 * behind the trimmed instructions, which become a system message. The tables fix a turn's cost at
 * 16 plus its content's code points, against a 5600 budget.
 */
#include "chat/history_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamberlo {
namespace {

// Stored turns as a session holds them: user first, alternating, with timestamps.
std::vector<message> alternating(std::size_t count, const std::string& content) {
    std::vector<message> turns;
    for (std::size_t i = 0; i < count; ++i) {
        // Roles alternate by index parity, and timestamps count up from a fixed base so each turn
        // has its own.
        turns.push_back(message{i % 2 == 0 ? "user" : "assistant", content, 1700000000000 + std::int64_t(i)});
    }
    return turns;
}

std::string repeat(const std::string& unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

std::vector<message> with(std::vector<message> turns, std::vector<message> more) {
    turns.insert(turns.end(), more.begin(), more.end());
    return turns;
}

const std::string kEuro = "\xE2\x82\xAC";  // three bytes, one code point

TEST(HistoryWindow, StartsAtTheOldestTurnThatFitsTheBudget) {
    struct Case {
        const char* name;
        std::vector<message> turns;
        std::size_t expectedStart;
    };
    // A new turn over the budget is still kept, alone. Worked costs for the assistant cases: 516 +
    // 17 + 17 fits, but adding the 5116 user turn gives 5666, so the start is 1. The leading
    // assistant moves it to 2 and the second assistant stays. With "Assistant", 516 + 17 fits but
    // 5649 does not, and the start stays at 1.
    const Case cases[] = {
        {"a single new turn", {{"user", "Hi", 1}}, 0},
        {"the whole history fits", with(alternating(10, "abc"), {{"user", "xyz", 1}}), 0},
        // 294 turns of cost 19 fit (5586), a 295th would make 5605; index 7 is an assistant turn.
        {"300 short turns", with(alternating(300, "abc"), {{"user", "xyz", 1}}), 8},
        {"a long new turn goes alone", with(alternating(10, "abc"), {{"user", std::string(6000, 'a'), 1}}), 10},
        {"a long new turn without history", {{"user", std::string(6000, 'a'), 1}}, 0},
        // 116 + 5467 + 17 = 5600 exactly when costs count code points; counting bytes would exceed it.
        {"a total of exactly the budget fits",
         {{"user", repeat(kEuro, 100), 1}, {"assistant", std::string(5451, 'b'), 2}, {"user", "q", 3}},
         0},
        {"one more character leaves the oldest turn and its answer out",
         {{"user", repeat(kEuro, 100), 1}, {"assistant", std::string(5452, 'b'), 2}, {"user", "q", 3}},
         2},
        {"only one leading assistant turn is dropped",
         {{"user", std::string(5100, 'a'), 1},
          {"assistant", "x", 2},
          {"assistant", "y", 3},
          {"user", std::string(500, 'c'), 4}},
         2},
        {"the assistant test is case-sensitive",
         {{"user", std::string(5100, 'a'), 1}, {"Assistant", std::string(500, 'b'), 2}, {"user", "q", 3}},
         1},
    };
    for (const auto& c : cases) EXPECT_EQ(windowStart(c.turns), c.expectedStart) << c.name;
}

TEST(HistoryWindow, CopiesTheTurnsWithoutTimestampsBehindTheTrimmedInstructions) {
    const std::vector<message> turns = with(alternating(300, "abc"), {{"user", "xyz", 42}});
    const std::vector<message> window = historyWindow(turns, "\xE3\x80\x80 Be brief.\n\xC2\xA0");

    // One system message plus turns 8 through 300, the same start the first test finds for this
    // history.
    ASSERT_EQ(window.size(), 1u + 293u);
    // White space around the instructions, non-ASCII included, is trimmed, and the window's copies
    // carry timestamp 0.
    EXPECT_EQ(window.front(), (message{"system", "Be brief.", 0}));
    for (std::size_t i = 1; i < window.size(); ++i) {
        const message& stored = turns[8 + i - 1];
        EXPECT_EQ(window[i], (message{stored.Role, stored.Content, 0})) << i;
    }
    EXPECT_EQ(window.back(), (message{"user", "xyz", 0}));
    EXPECT_EQ(turns.back().Timestamp, 42);  // the stored turns keep theirs
}

TEST(HistoryWindow, LeavesOutBlankInstructions) {
    const std::vector<message> turns = {{"user", "Hi", 5}};
    for (const std::string instructions : {"", " \t\n", "\xC2\xA0\xE3\x80\x80\xE2\x80\xA8"}) {
        EXPECT_EQ(historyWindow(turns, instructions), (std::vector<message>{{"user", "Hi", 0}})) << instructions;
    }
}

}  // namespace
}  // namespace tamberlo
