#pragma once
// The fixed rules that decide what the user sees of the model's answer. Pure functions of the user's
// turn (already trimmed of white space when stored) and the model's output; safe on any thread.

#include <string>
#include <string_view>

namespace tamberlo {

inline constexpr std::string_view kGreetingReply = "Hello! How can I help you today?";
inline constexpr std::string_view kThanksReply = "You're welcome! Let me know if you need anything else.";
inline constexpr std::string_view kClarificationReply = "Could you tell me a little more about what you mean?";
inline constexpr std::string_view kIdentityReply = "Yes? How can I help you?";

// The part of the raw output after a leading thinking block; empty while the block is still open or
// could still be starting. It only grows as the raw output grows, each result a prefix of the next. The
// result is a part of `raw` (the relay asks after every streamed piece, so it copies nothing).
std::string_view visibleAnswer(std::string_view raw);

// True when the answer merely repeats the user's text.
bool isEcho(std::string_view userText, std::string_view answer);

// A reply to send instead of an echo; never empty.
std::string echoFallback(std::string_view userText);

// A clarifying question about a one-word message, or the empty text when the rule does not apply.
std::string oneWordFollowUp(std::string_view userText);

// The identity reply when the user's text is the product's name, or mentions it and the answer asks
// what it means; otherwise the empty text.
std::string enforceIdentity(std::string_view userText, std::string_view answer);

// True when the answer is filler.
bool isDegenerateAnswer(std::string_view answer);

}  // namespace tamberlo
