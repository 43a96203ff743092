/*
 * Builds compact JSON in one string: each value call first runs separate, which adds a comma
 * unless the value follows a key or comes first in its container. The begin and end calls push and
 * pop that first-in-container flag. Keys and string values alike are escaped by appendJsonString.
 * Callers must balance containers and pair each key with a value.
 */
#include "web/json_writer.h"

#include "core/utf8.h"

namespace tamberlo {
namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    while (!text.empty()) {
        unsigned char c = static_cast<unsigned char>(text[0]);
        std::size_t n = validUtf8SequenceLength(text);
        if (n == 0) {
            out += "\\ufffd";
            text.remove_prefix(1);
            continue;
        }
        if (n == 1) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '<': case '>': case '&':
                    // Kept out of raw form so that no answer can be read as markup.
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                    break;
                default:
                    if (c < 0x20) {
                        out += "\\u00";
                        out += kHex[c >> 4];
                        out += kHex[c & 0xF];
                    } else {
                        out += static_cast<char>(c);
                    }
            }
        } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(text[1]) == 0x80 &&
                   (static_cast<unsigned char>(text[2]) == 0xA8 || static_cast<unsigned char>(text[2]) == 0xA9)) {
            // U+2028 and U+2029 end lines in some script engines.
            out += static_cast<unsigned char>(text[2]) == 0xA8 ? "\\u2028" : "\\u2029";
        } else {
            // A valid multi-byte sequence is copied unchanged.
            out.append(text.substr(0, n));
        }
        text.remove_prefix(n);
    }
    out += '"';
}

void JsonWriter::separate() {
    // A value right after a key takes no comma; clearing the flag means the next member gets one.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
}

JsonWriter& JsonWriter::beginObject() {
    separate();
    out_ += '{';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    out_ += '}';
    // Each end must match an earlier begin, since pop_back needs a flag to remove.
    first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    separate();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    out_ += ']';
    first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    separate();
    appendJsonString(out_, name);
    out_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    separate();
    appendJsonString(out_, text);
    return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t value) {
    separate();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    out_ += "null";
    return *this;
}

// Appended verbatim, so the caller must pass valid JSON number text.
JsonWriter& JsonWriter::number(std::string_view literal) {
    separate();
    out_ += literal;
    return *this;
}

}  // namespace tamberlo
