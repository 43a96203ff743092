#pragma once
// The one JSON encoding the program writes: compact; "<", ">", "&", U+2028 and U+2029 escaped; each byte
// that is not part of valid UTF-8 replaced by U+FFFD. Callers write the keys of map-built objects in
// ascending byte order and the keys of records in field order.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamberlo {

class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);
    JsonWriter& string(std::string_view text);
    JsonWriter& integer(std::int64_t value);
    JsonWriter& boolean(bool value);
    JsonWriter& null();
    // A number already in JSON form, such as "0.2".
    JsonWriter& number(std::string_view literal);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void separate();

    std::string out_;
    std::vector<bool> first_;  // per open container: nothing written in it yet
    bool afterKey_ = false;
};

// Appends text as a JSON string literal, quotes included.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace tamberlo
