/*
 * Decodes the API's JSON request bodies into plain structs by streaming parser events into a
 * FieldSink rather than building a document tree. Each decode function lists its keys as Field
 * entries pointing into a fresh request struct. decodeFields cuts the body to the limit, passes it
 * through repairUtf8 and drives the SAX parse. Any handler returning false aborts the parse with
 * one generic error.
 */
#include "core/ascii.h"
#include "web/request_decoder.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/utf8.h"

namespace tamberlo {
namespace {

// A request key and where its value goes; for each key listed below exactly one of text and
// integer is set, and the pointed-to struct must outlive the parse.
struct Field {
    std::string_view name;
    std::string* text = nullptr;         // set for a text field
    std::int64_t* integer = nullptr;     // set for an integer field
};

// Streams the parser's events into the fields; only the top-level object's members are looked at.
class FieldSink {
public:
    using json = nlohmann::json;
    explicit FieldSink(std::vector<Field>& fields) : fields_(fields) {}

    bool null() { return topLevelScalar(true); }
    bool boolean(bool) { return atMember() ? !target_ : topLevelScalar(false); }
    bool number_integer(json::number_integer_t v) { return integerValue(v, true); }
    bool number_unsigned(json::number_unsigned_t v) {
        // A value above the int64 maximum is still cast but flagged as not fitting, so an integer
        // field rejects it instead of storing a wrapped number; 9223372036854775808 fails.
        return integerValue(static_cast<std::int64_t>(v), v <= static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max()));
    }
    bool number_float(json::number_float_t, const std::string&) { return atMember() ? !target_ : topLevelScalar(false); }
    bool string(std::string& s) {
        if (!atMember()) return topLevelScalar(false);
        if (!target_) return true;
        if (!target_->text) return false;
        *target_->text = s;
        return true;
    }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return startContainer(true); }
    bool end_object() {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) { return startContainer(false); }
    bool end_array() {
        --depth_;
        return true;
    }
    bool key(std::string& k) {
        if (depth_ != 1) return true;
        target_ = nullptr;
        for (auto& f : fields_)
            if (f.name == k || equalsIgnoringAsciiCase(f.name, k)) target_ = &f;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // A scalar right inside the top-level object, as a member's value.
    bool atMember() const { return depth_ == 1; }

    // Values nested deeper belong to ignored members; at the very top only null is accepted.
    bool topLevelScalar(bool isNull) {
        if (depth_ == 0) return isNull;
        if (depth_ == 1) return isNull || !target_;  // null leaves the member's value as it is
        return true;
    }

    bool integerValue(std::int64_t v, bool fits) {
        if (!atMember()) return topLevelScalar(false);
        if (!target_) return true;
        if (!target_->integer || !fits) return false;
        *target_->integer = v;
        return true;
    }

    bool startContainer(bool isObject) {
        // A top-level array fails, and so does an object or array given for a known key.
        // Containers under unknown keys are entered and their contents ignored, because key() only
        // acts at depth 1.
        if (depth_ == 0 && !isObject) return false;
        if (depth_ == 1 && target_) return false;
        ++depth_;
        return true;
    }

    std::vector<Field>& fields_;
    int depth_ = 0;
    Field* target_ = nullptr;
};

Status decodeFields(std::string_view body, std::size_t limit, std::vector<Field> fields) {
    // Bytes past the limit are dropped before parsing, so an object that closes after the cut
    // fails as incomplete: with the 65536 limit, a 70000-byte body ending in its closing brace is
    // rejected.
    std::string seen = repairUtf8(body.substr(0, std::min(limit, body.size())));
    FieldSink sink(fields);
    // With strict off the parser stops after the first complete value, so trailing bytes are never
    // examined.
    bool ok = nlohmann::json::sax_parse(seen.begin(), seen.end(), &sink, nlohmann::json::input_format_t::json,
                                        /*strict=*/false);
    if (!ok) return Error{"Invalid request."};
    return {};
}

}  // namespace

Result<modelLoadRequest> decodeModelLoadRequest(std::string_view body) {
    modelLoadRequest r;
    // context_size is the only integer field, so a quoted number there fails the request.
    if (auto s = decodeFields(body, kRequestBodyLimit, {{"model", &r.model}, {"context_size", nullptr, &r.contextSize}}); !s)
        return s.error();
    return r;
}

Result<instructionsRequest> decodeInstructionsRequest(std::string_view body) {
    instructionsRequest r;
    if (auto s = decodeFields(body, kInstructionsBodyLimit, {{"instructions", &r.instructions}}); !s) return s.error();
    return r;
}

Result<closeChatRequest> decodeCloseChatRequest(std::string_view body) {
    closeChatRequest r;
    if (auto s = decodeFields(body, kRequestBodyLimit, {{"session_id", &r.sessionId}}); !s) return s.error();
    return r;
}

Result<chatTurnRequest> decodeChatTurnRequest(std::string_view body) {
    chatTurnRequest r;
    if (auto s = decodeFields(body, kRequestBodyLimit, {{"session_id", &r.sessionId}, {"content", &r.content}}); !s)
        return s.error();
    return r;
}

}  // namespace tamberlo
