// Decoding of one streamed chunk of the model server's answer.
//
// The relay decodes one chunk per streamed piece, and building a JSON tree of each (or even running the
// general JSON reader's tokenizer over it) cost more than the rest of the relay's own work. This reader
// checks the whole payload against the JSON grammar as strictly as the general reader does, but it only
// decodes the few member names and texts that matter. A member that appears twice counts with its last
// value, as it would in a tree. Nesting is followed on an explicit stack, so no payload can exhaust the
// call stack.

#include <algorithm>
#include <charconv>
#include <system_error>

#include <boost/container/small_vector.hpp>

#include "core/utf8.h"
#include "llm/server_contract.h"

namespace tamberlo {
namespace {

bool isJsonWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether a number token (already checked against the grammar) is too large for a double. Read without
// the locale, which could take "." for something other than the decimal point.
bool overflowsDouble(std::string_view token) {
    double value = 0;
    if (std::from_chars(token.data(), token.data() + token.size(), value).ec != std::errc::result_out_of_range)
        return false;
    // Out of range means too large or too small; too small reads as zero and is fine. It is too large when
    // its first significant digit stands at or above the units.
    if (token.front() == '-') token.remove_prefix(1);
    const std::size_t e = token.find_first_of("eE");
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = token.substr(e + 1);
        const bool negative = digits.front() == '-';
        if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
        for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
        if (negative) exponent = -exponent;
        token = token.substr(0, e);
    }
    const std::size_t point = token.find('.');
    const std::size_t units = point == std::string_view::npos ? token.size() : point;  // digits before the point
    const std::size_t first = token.find_first_of("123456789");
    if (first == std::string_view::npos) return false;
    // The power of ten of that digit: the last digit before the point stands at 0, the first after it at -1.
    const long long power = first < units ? static_cast<long long>(units - 1 - first)
                                          : -static_cast<long long>(first - units);
    return power + exponent >= 0;
}

// A string token as it stands in the payload, between its quotes; escapes are decoded only on demand.
struct RawText {
    std::string_view body;
    bool escaped = false;

    std::string decode() const {
        if (!escaped) return std::string(body);
        std::string out;
        out.reserve(body.size());
        for (std::size_t i = 0; i < body.size(); ++i) {
            if (body[i] != '\\') {
                out += body[i];
                continue;
            }
            const char e = body[++i];
            switch (e) {
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    auto unit = [&](std::size_t at) {
                        char32_t v = 0;
                        for (std::size_t k = 0; k < 4; ++k) v = v * 16 + static_cast<char32_t>(hexValue(body[at + k]));
                        return v;
                    };
                    char32_t c = unit(i + 1);
                    i += 4;
                    if (c >= 0xD800 && c <= 0xDBFF) {  // the scanner made sure a low surrogate follows
                        c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 3) - 0xDC00);
                        i += 6;
                    }
                    appendUtf8(out, c);
                    break;
                }
                default: out += e; break;  // '"', '\\' and '/'
            }
        }
        return out;
    }

    bool equals(std::string_view name) const { return escaped ? decode() == name : body == name; }
};

// What the chunk says, built from the values in the order the scanner meets them.
class ChunkReader {
public:
    enum class Kind { Null, Text, Object, Array, Other };

    std::optional<streamResponse> result() const {
        if (choicesWrong_ || deltaWrong_ || contentWrong_ || errorWrong_ || messageWrong_) return std::nullopt;
        return chunk_;
    }

    // A value begins; `text` is set for a string. False when the payload cannot be a chunk at all.
    bool value(Kind kind, const RawText* text = nullptr) {
        const Slot slot = slotOfNextValue();
        if (!frames_.empty() && frames_.back().role == Role::Choices) ++frames_.back().items;
        switch (slot) {
            case Slot::Root:
                if (kind != Kind::Object) return false;
                break;
            case Slot::Choices:
                chunk_.hasChoice = false;
                chunk_.content.clear();
                deltaWrong_ = contentWrong_ = false;
                choicesWrong_ = kind != Kind::Null && kind != Kind::Array;
                break;
            case Slot::FirstChoice:
                chunk_.hasChoice = true;
                choicesWrong_ = kind != Kind::Null && kind != Kind::Object;
                break;
            case Slot::Delta:
                chunk_.content.clear();
                contentWrong_ = false;
                deltaWrong_ = kind != Kind::Null && kind != Kind::Object;
                break;
            case Slot::Content:
                chunk_.content = text ? text->decode() : std::string();
                contentWrong_ = kind != Kind::Null && kind != Kind::Text;
                break;
            case Slot::Error:
                chunk_.errorMessage.clear();
                messageWrong_ = false;
                chunk_.hasError = kind != Kind::Null;
                errorWrong_ = kind != Kind::Null && kind != Kind::Object;
                break;
            case Slot::Message:
                chunk_.errorMessage = text ? text->decode() : std::string();
                messageWrong_ = kind != Kind::Null && kind != Kind::Text;
                break;
            case Slot::Other:
                break;
        }
        if (kind == Kind::Object) frames_.push_back(Frame{roleOfObject(slot), Name::Other, 0});
        if (kind == Kind::Array) frames_.push_back(Frame{slot == Slot::Choices ? Role::Choices : Role::Other, Name::Other, 0});
        return true;
    }

    void key(const RawText& name) {
        Name& n = frames_.back().key;
        n = Name::Other;
        if (name.equals("choices")) n = Name::Choices;
        else if (name.equals("delta")) n = Name::Delta;
        else if (name.equals("content")) n = Name::Content;
        else if (name.equals("error")) n = Name::Error;
        else if (name.equals("message")) n = Name::Message;
    }

    void end() { frames_.pop_back(); }

private:
    enum class Role { Top, Choices, FirstChoice, Delta, Error, Other };
    enum class Slot { Root, Choices, FirstChoice, Delta, Content, Error, Message, Other };
    enum class Name { Choices, Delta, Content, Error, Message, Other };
    struct Frame {
        Role role;
        Name key;           // objects: the member whose value comes next
        std::size_t items;  // arrays: values seen so far
    };

    // Where the value that is about to begin sits.
    Slot slotOfNextValue() const {
        if (frames_.empty()) return Slot::Root;
        const Frame& f = frames_.back();
        switch (f.role) {
            case Role::Top:
                return f.key == Name::Choices ? Slot::Choices : f.key == Name::Error ? Slot::Error : Slot::Other;
            case Role::Choices: return f.items == 0 ? Slot::FirstChoice : Slot::Other;
            case Role::FirstChoice: return f.key == Name::Delta ? Slot::Delta : Slot::Other;
            case Role::Delta: return f.key == Name::Content ? Slot::Content : Slot::Other;
            case Role::Error: return f.key == Name::Message ? Slot::Message : Slot::Other;
            case Role::Other: return Slot::Other;
        }
        return Slot::Other;
    }

    static Role roleOfObject(Slot slot) {
        switch (slot) {
            case Slot::Root: return Role::Top;
            case Slot::FirstChoice: return Role::FirstChoice;
            case Slot::Delta: return Role::Delta;
            case Slot::Error: return Role::Error;
            default: return Role::Other;
        }
    }

    boost::container::small_vector<Frame, 8> frames_;  // a chunk nests four deep: no allocation
    streamResponse chunk_;
    bool choicesWrong_ = false, deltaWrong_ = false, contentWrong_ = false, errorWrong_ = false, messageWrong_ = false;
};

// Walks a JSON text (RFC 8259, strictly: no comments, no trailing commas, no number that overflows a double)
// and hands each value to the reader. False when the text is not JSON or the reader refuses it.
class Scanner {
public:
    Scanner(std::string_view text, ChunkReader& reader) : s_(text), reader_(reader) {}

    bool run() {
        // A byte order mark may lead the text.
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
        boost::container::small_vector<char, 8> open;  // '{' or '[' for each container entered and not yet closed
        for (;;) {
            // A value.
            skipSpace();
            if (at('{')) {
                ++i_;
                if (!reader_.value(ChunkReader::Kind::Object)) return false;
                skipSpace();
                if (at('}')) {
                    ++i_;
                    reader_.end();
                } else {
                    if (!member()) return false;
                    open.push_back('{');
                    continue;
                }
            } else if (at('[')) {
                ++i_;
                if (!reader_.value(ChunkReader::Kind::Array)) return false;
                skipSpace();
                if (at(']')) {
                    ++i_;
                    reader_.end();
                } else {
                    open.push_back('[');
                    continue;
                }
            } else if (!scalar()) {
                return false;
            }
            // What follows a complete value: more of its container, the container's end, or the text's end.
            for (;;) {
                skipSpace();
                // The general reader takes a NUL byte for the end of the text, whatever follows it.
                if (open.empty()) return i_ == s_.size() || s_[i_] == '\0';
                const char close = open.back() == '{' ? '}' : ']';
                if (at(',')) {
                    ++i_;
                    if (open.back() == '{') {
                        skipSpace();
                        if (!member()) return false;
                    }
                    break;
                }
                if (!at(close)) return false;
                ++i_;
                open.pop_back();
                reader_.end();
            }
        }
    }

private:
    bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }

    void skipSpace() {
        while (i_ < s_.size() && isJsonWhiteSpace(s_[i_])) ++i_;
    }

    // A member's name and its colon; the value comes next.
    bool member() {
        RawText name;
        if (!string(name)) return false;
        reader_.key(name);
        skipSpace();
        if (!at(':')) return false;
        ++i_;
        return true;
    }

    bool scalar() {
        if (at('"')) {
            RawText text;
            return string(text) && reader_.value(ChunkReader::Kind::Text, &text);
        }
        if (literal("null")) return reader_.value(ChunkReader::Kind::Null);
        if (literal("true") || literal("false")) return reader_.value(ChunkReader::Kind::Other);
        return number() && reader_.value(ChunkReader::Kind::Other);
    }

    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    bool digits() {
        const std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ > start;
    }

    bool number() {
        const std::size_t start = i_;
        if (at('-')) ++i_;
        if (at('0')) {
            ++i_;
        } else if (i_ < s_.size() && s_[i_] >= '1' && s_[i_] <= '9') {
            digits();
        } else {
            return false;
        }
        if (at('.')) {
            ++i_;
            if (!digits()) return false;
        }
        bool exponent = false;
        if (at('e') || at('E')) {
            exponent = true;
            ++i_;
            if (at('+') || at('-')) ++i_;
            if (!digits()) return false;
        }
        // A number too large for a double is refused, as the general reader refuses it. Without an
        // exponent it takes over 300 digits to get there.
        return !((exponent || i_ - start > 300) && overflowsDouble(s_.substr(start, i_ - start)));
    }

    // Four hex digits at i_, as a number; -1 when they are not there.
    long hexUnit() {
        if (s_.size() - i_ < 4) return -1;
        long v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int h = hexValue(s_[i_ + k]);
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        i_ += 4;
        return v;
    }

    // A string token at i_. The payload is known to be valid UTF-8, so only escapes and control
    // characters need checking.
    bool string(RawText& out) {
        if (!at('"')) return false;
        const std::size_t start = ++i_;
        for (;;) {
            if (i_ >= s_.size()) return false;
            const unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') break;
            if (c < 0x20) return false;
            if (c != '\\') {
                ++i_;
                continue;
            }
            out.escaped = true;
            if (++i_ >= s_.size()) return false;
            const char e = s_[i_++];
            if (e == 'u') {
                const long unit = hexUnit();
                if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (!literal("\\u")) return false;
                    const long low = hexUnit();
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                }
            } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                return false;
            }
        }
        out.body = s_.substr(start, i_ - start);
        ++i_;
        return true;
    }

    std::string_view s_;
    std::size_t i_ = 0;
    ChunkReader& reader_;
};

std::optional<streamResponse> readChunk(std::string_view payload) {
    ChunkReader reader;
    if (!Scanner(payload, reader).run()) return std::nullopt;
    return reader.result();
}

}  // namespace

std::optional<streamResponse> decodeStreamChunk(std::string_view payload) {
    // A payload is repaired (a copy) only when it is not valid UTF-8.
    return isValidUtf8(payload) ? readChunk(payload) : readChunk(repairUtf8(payload));
}

}  // namespace tamberlo
