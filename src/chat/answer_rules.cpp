/*
 * Implements the answer rules as pure string functions over UTF-8 text. visibleAnswer strips a
 * leading <think> block. isEcho compares user text and answer after lower-casing and trimming
 * blanks, punctuation and em dashes from both ends. echoFallback, oneWordFollowUp and
 * enforceIdentity pick fixed replies by looking normalized user text up in small phrase tables.
 * Greetings and thanks must match a whole key; identity and filler phrases match as substrings.
 */
#include "chat/answer_rules.h"

#include <algorithm>
#include <array>

#include "chat/unicode_text.h"

namespace tamberlo {

namespace {

// The open tag is matched exactly; the close tag is found without regard to ASCII case.
constexpr std::string_view kOpenTag = "<think>";
constexpr std::string_view kCloseTag = "</think>";
// Lower case, because it is compared against lower-cased keys.
constexpr std::string_view kProductNameLower = "tamberlo";
constexpr std::string_view kFollowUpHead = "Could you tell me more about what you mean by ";
constexpr std::string_view kFollowUpTail = "?";

// Compared with plainKey, so "Hello!" matches "hello".
constexpr std::array<std::string_view, 6> kGreetings = {"hi",           "hey",            "hello",
                                                         "good morning", "good afternoon", "good evening"};
constexpr std::array<std::string_view, 4> kThanks = {"ty", "thanks", "thank you", "thank you very much"};
// Compared after the punctuation trim and lower-casing, so "Thanks!" is excluded.
constexpr std::array<std::string_view, 6> kFollowUpExclusions = {"hi",     "ty",     "hey",
                                                                 "hello",  "thanks", "tamberlo"};
// Searched for inside the lower-cased answer.
constexpr std::array<std::string_view, 5> kIdentityPhrases = {
    "what is tamberlo", "what does tamberlo mean", "what do you mean by tamberlo", "what you mean by tamberlo",
    "tell me more about tamberlo"};
constexpr std::array<std::string_view, 5> kFillerPhrases = {"i'm here to help", "i am here to help",
                                                            "how can i help", "please provide more context",
                                                            "could you provide more context"};

constexpr std::string_view kPunctuationSet = " .,!?:;'\"";
constexpr std::string_view kEchoAsciiSet = " \t\r\n.,!?;:'\"`()[]{}-_";
constexpr std::string_view kEmDash = "\xE2\x80\x94";

template <std::size_t N>
bool isOneOf(std::string_view text, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

template <std::size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& list) {
    return std::any_of(list.begin(), list.end(),
                       [&](std::string_view phrase) { return text.find(phrase) != std::string_view::npos; });
}

std::string_view trimLeadingBlanks(std::string_view text) {
    const auto start = text.find_first_not_of(" \t\r\n");
    // An all-blank text gives an empty view.
    return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

// Removes the ASCII characters of set, and the em dash when asked, from both ends. ASCII bytes and the
// em dash's lead byte never occur inside another character's encoding, so matching bytes at the ends is
// matching characters.
std::string_view trimSet(std::string_view text, std::string_view set, bool emDash) {
    for (;;) {
        if (!text.empty() && set.find(text.front()) != std::string_view::npos) {
            text.remove_prefix(1);
        } else if (emDash && text.starts_with(kEmDash)) {
            text.remove_prefix(kEmDash.size());
        } else {
            break;
        }
    }
    for (;;) {
        if (!text.empty() && set.find(text.back()) != std::string_view::npos) {
            text.remove_suffix(1);
        } else if (emDash && text.ends_with(kEmDash)) {
            text.remove_suffix(kEmDash.size());
        } else {
            break;
        }
    }
    return text;
}

std::string_view punctuationTrim(std::string_view text) { return trimSet(text, kPunctuationSet, false); }

// "  Hello!! " and "— hello —" both give "hello"; the view into the lower-cased text is copied
// before that text is gone.
std::string echoKey(std::string_view text) {
    return std::string(trimSet(lowerCase(trimWhiteSpace(text)), kEchoAsciiSet, true));
}

// White space trimmed, then the punctuation trim, then lower-cased.
std::string plainKey(std::string_view text) { return lowerCase(punctuationTrim(trimWhiteSpace(text))); }

// Bytes outside A-Z, including every UTF-8 multibyte byte, are left as they are.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Lets "</THINK>" close a block opened by "<think>".
std::size_t findAsciiCaseless(std::string_view text, std::string_view needle) {
    auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                          [](char a, char b) { return asciiLower(a) == asciiLower(b); });
    return it == text.end() ? std::string_view::npos : static_cast<std::size_t>(it - text.begin());
}

}  // namespace

std::string_view visibleAnswer(std::string_view raw) {
    const std::string_view t = trimLeadingBlanks(raw);
    // A partial tag such as "<thi", after blanks, may still become "<think>", so nothing is shown
    // yet.
    if (t.size() < kOpenTag.size() && kOpenTag.starts_with(t)) return {};
    // Output that does not open with the tag is returned whole, leading blanks included.
    if (!t.starts_with(kOpenTag)) return raw;
    const std::size_t close = findAsciiCaseless(t, kCloseTag);
    // A block not yet closed hides everything.
    if (close == std::string_view::npos) return {};
    return trimLeadingBlanks(t.substr(close + kCloseTag.size()));
}

bool isEcho(std::string_view userText, std::string_view answer) {
    const std::string user = echoKey(userText);
    // A user text that trims to nothing, such as "...", never counts as echoed.
    return !user.empty() && user == echoKey(answer);
}

// Rules run in order: greeting, thanks, one-word follow-up, then the general clarification.
std::string echoFallback(std::string_view userText) {
    const std::string key = plainKey(userText);
    if (isOneOf(key, kGreetings)) return std::string(kGreetingReply);
    if (isOneOf(key, kThanks)) return std::string(kThanksReply);
    if (std::string followUp = oneWordFollowUp(userText); !followUp.empty()) return followUp;
    return std::string(kClarificationReply);
}

std::string oneWordFollowUp(std::string_view userText) {
    const std::string_view word = punctuationTrim(trimWhiteSpace(userText));
    // Applies only when the trimmed text counts as exactly one word.
    if (wordCount(word) != 1) return {};
    if (isOneOf(lowerCase(word), kFollowUpExclusions)) return {};
    std::string unquoted(word);
    // Double quotes are removed before the word is quoted again.
    std::erase(unquoted, '"');
    std::string out(kFollowUpHead);
    out += quoteText(unquoted);
    out += kFollowUpTail;
    return out;
}

std::string enforceIdentity(std::string_view userText, std::string_view answer) {
    const std::string key = plainKey(userText);
    // "Tamberlo?" trims to "tamberlo" and gets the identity reply whatever the answer says.
    if (key == kProductNameLower) return std::string(kIdentityReply);
    // A text that mentions the name, such as "who made tamberlo", gets the identity reply only if
    // the answer asks what the name means.
    if (key.find(kProductNameLower) == std::string::npos) return {};
    if (containsAny(lowerCase(answer), kIdentityPhrases)) return std::string(kIdentityReply);
    return {};
}

bool isDegenerateAnswer(std::string_view answer) {
    // A filler phrase anywhere in the answer makes it degenerate.
    return containsAny(lowerCase(trimWhiteSpace(answer)), kFillerPhrases);
}

}  // namespace tamberlo
