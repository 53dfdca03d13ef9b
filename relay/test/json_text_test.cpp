#include "json_text.hpp"

#include <gtest/gtest.h>

namespace relay {
namespace {

TEST(CompactObject, KeepsTheTextAndDropsWhiteSpaceBetweenTokens) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"v":1,"n":"00ff","c":"AAA="})", R"({"v":1,"n":"00ff","c":"AAA="})"},
        {"{\n  \"v\": 1,\r\n  \"c\": \"a b\\n\\\" c\"\n}\n", R"({"v":1,"c":"a b\n\" c"})"},
        {R"(  {"z":1,"a":[1, 2.50, {"b" : null}]})", R"({"z":1,"a":[1,2.50,{"b":null}]})"},
        {R"({"s":"\\"," t":"é ü"})", R"({"s":"\\"," t":"é ü"})"},
        {"{}", "{}"},
    };
    for (const auto& [in, want] : cases) {
        std::string out;
        ASSERT_TRUE(compact_object(in, out)) << in;
        EXPECT_EQ(out, want);
        EXPECT_EQ(out.find('\n'), std::string::npos);
    }
}

TEST(CompactObject, RefusesAnythingButOneObject) {
    const std::string cases[] = {
        "", "   ", "[]", "[{}]", "1", "\"{}\"", "null", "{", "{} {}", "{}x", "{\"a\":1,}",
        "{'a':1}", "{\"a\":\"\x01\"}", "{\"a\":\"\xff\xfe\"}", "{\"a\":\"\xc3\"}",
        "{\"a\":1} // note", std::string("{\"a\":1}\0", 8),
    };
    for (const auto& in : cases) {
        std::string out;
        EXPECT_FALSE(compact_object(in, out)) << in;
    }
}

TEST(CompactObject, DeepNestingIsFine) {
    std::string deep(20000, '[');
    deep = "{\"a\":" + deep + std::string(20000, ']') + "}";
    std::string out;
    EXPECT_TRUE(compact_object(deep, out));
}

TEST(RecordJson, WrapsTheEnvelope) {
    EXPECT_EQ(record_json(41, 1700000000123, R"({"v":1})"),
              R"({"q":41,"ts":1700000000123,"e":{"v":1}})");
}

}  // namespace
}  // namespace relay
