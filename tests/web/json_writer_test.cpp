#include "web/json_writer.h"

#include <gtest/gtest.h>

#include "web/json_records.h"

namespace tamberlo {
namespace {

std::string encoded(std::string_view text) {
    std::string out;
    appendJsonString(out, text);
    return out;
}

TEST(JsonWriterTest, StringEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"<b>", R"("\u003cb\u003e")"},
        {"a & b", R"("a \u0026 b")"},
        {"say \"hi\"\\", R"("say \"hi\"\\")"},
        {"line\nbreak\r\ttab", R"("line\nbreak\r\ttab")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"\xFF", "\"\\ufffd\""},
        {"a\xC3", "\"a\\ufffd\""},                       // cut sequence
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},              // overlong form: each byte replaced
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // surrogate
        {"", R"("")"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(encoded(in), out) << in;
}

TEST(JsonWriterTest, CompactNestingAndRecords) {
    JsonWriter w;
    w.beginObject().key("a").beginArray().integer(-1).boolean(true).null().endArray().key("b").beginObject().endObject();
    w.key("c").beginArray().endArray().key("d").number("0.2").endObject();
    EXPECT_EQ(w.text(), R"({"a":[-1,true,null],"b":{},"c":[],"d":0.2})");

    JsonWriter m;
    m.beginArray();
    // A timestamp of 0 is left out of the record, while a nonzero one is written.
    writeMessage(m, {"user", "hi", 0});
    writeMessage(m, {"assistant", "<ok>", 1700000000123});
    m.endArray();
    EXPECT_EQ(m.text(), R"([{"role":"user","content":"hi"},{"role":"assistant","content":"\u003cok\u003e","timestamp":1700000000123}])");

    JsonWriter none, some;
    // An empty message list is written as null, matching the sessions endpoint.
    writeMessagesOrNull(none, {});
    EXPECT_EQ(none.text(), "null");

    JsonWriter model;
    writeModelInfo(model, {"m", "m.gguf", std::make_shared<const std::vector<std::int64_t>>(std::vector<std::int64_t>{512, 1024})});
    EXPECT_EQ(model.text(), R"({"name":"m","file":"m.gguf","context_sizes":[512,1024]})");
}

}  // namespace
}  // namespace tamberlo
