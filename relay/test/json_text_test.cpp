/*
 * Fixes the one envelope shape check_envelope takes, an object with v, n and c, and the compact
 * text it hands back. Accepted inputs are compared with their exact output, while refused ones
 * need only return false. The last test shows how record_json puts an envelope into a stored
 * record.
 */
#include "json_text.hpp"

#include <gtest/gtest.h>

namespace relay {
namespace {

// 24 lower-case hex digits, the exact length n must have; the refusals below shorten, lengthen or
// re-case it.
const std::string kN = "00112233445566778899aabb";

TEST(CheckEnvelope, TakesTheAppsShapeAndDropsWhiteSpaceBetweenTokens) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"v":1,"n":")" + kN + R"(","c":"AAEC"})", R"({"v":1,"n":")" + kN + R"(","c":"AAEC"})"},
        {"\n { \"v\" : 1 ,\r\n\t\"n\":\"" + kN + "\", \"c\": \"x+/=\" }\n",
         R"({"v":1,"n":")" + kN + R"(","c":"x+/="})"},
        // Member order is kept as posted.
        {R"({"c":"AA==","v":255,"n":")" + kN + R"("})",
         R"({"c":"AA==","v":255,"n":")" + kN + R"("})"},
        {R"({"n":")" + kN + R"(","c":"c2VhbGVkIQ==","v":2})",
         R"({"n":")" + kN + R"(","c":"c2VhbGVkIQ==","v":2})"},
    };
    for (const auto& [in, want] : cases) {
        // A new string for each case, so no output can carry over from the one before.
        std::string out;
        ASSERT_TRUE(check_envelope(in, out)) << in;
        EXPECT_EQ(out, want);
    }
}

TEST(CheckEnvelope, RefusesEveryOtherShape) {
    // Takes raw JSON text for each value, quotes included, so a case can also pass a number, an
    // array or an object where a string belongs.
    auto env = [](std::string v, std::string n, std::string c) {
        return "{\"v\":" + v + ",\"n\":" + n + ",\"c\":" + c + "}";
    };
    const std::string q = "\"" + kN + "\"";
    // Many cases differ from a good envelope in one point, so each guards its own rule: v may be
    // 255 above but not 256 here. The appended NUL is a real byte of the string and must count as
    // trailing text. The 30000 open brackets would exhaust the stack of a parser that recurses at
    // each level.
    const std::string cases[] = {
        "",
        "   ",
        "[]",
        "1",
        "null",
        "{}",
        "{",
        "\"{}\"",
        // what the relay took before: any object at all
        R"({"c":123})",
        R"({"a":1})",
        R"({"v":1})",
        // v: a small whole number, written plainly
        env("0", q, "\"AA==\""),
        env("256", q, "\"AA==\""),
        env("1.0", q, "\"AA==\""),
        env("1e0", q, "\"AA==\""),
        env("-1", q, "\"AA==\""),
        env("01", q, "\"AA==\""),
        env("\"1\"", q, "\"AA==\""),
        env("true", q, "\"AA==\""),
        env("1000000", q, "\"AA==\""),
        // n: 24 lower-case hex digits
        env("1", "\"" + kN.substr(2) + "\"", "\"AA==\""),
        env("1", "\"" + kN + "00\"", "\"AA==\""),
        env("1", "\"00112233445566778899AABB\"", "\"AA==\""),
        env("1", "\"" + std::string(60000, 'a') + "\"", "\"AA==\""),
        env("1", "\"\\u0030" + kN.substr(1) + "\"", "\"AA==\""),
        env("1", "1", "\"AA==\""),
        // c: base64 with padding
        env("1", q, "\"\""),
        env("1", q, "\"AAA\""),
        env("1", q, "\"AA=A\""),
        env("1", q, "\"A===\""),
        env("1", q, "\"AA-_\""),
        env("1", q, "\"AA\\n==\""),
        env("1", q, "123"),
        env("1", q, "[\"AA==\"]"),
        env("1", q, "{\"x\":\"AA==\"}"),
        // nothing more, nothing nested, nothing twice
        R"({"v":1,"n":")" + kN + R"(","c":"AA==","x":1})",
        R"({"v":1,"n":")" + kN + R"(","c":"AA==","c":"AA=="})",
        R"({"v":1,"v":1,"n":")" + kN + R"("})",
        R"({"v":1,"n":")" + kN + R"(","c":"AA==",})",
        R"({"v":1,"n":")" + kN + R"(","c":"AA=="}{})",
        R"({"v":1,"n":")" + kN + R"(","c":"AA=="}x)",
        R"({"v":1 "n":")" + kN + R"(","c":"AA=="})",
        R"({"\u0076":1,"n":")" + kN + R"(","c":"AA=="})",
        std::string(R"({"v":1,"n":")" + kN + R"(","c":"AA=="})") + '\0',
        "{\"v\":1,\"n\":\"" + kN + "\",\"c\":\"AA==\"" + std::string(30000, '[') + "}",
    };
    for (const auto& in : cases) {
        std::string out;
        // Some inputs run to tens of thousands of characters, so only the first 120 go into the
        // failure message.
        EXPECT_FALSE(check_envelope(in, out)) << in.substr(0, 120);
    }
}

// The envelope goes in as it is, unchecked: {"v":1} alone is refused by check_envelope but wrapped
// here.
TEST(RecordJson, WrapsTheEnvelope) {
    EXPECT_EQ(record_json(41, 1700000000123, R"({"v":1})"),
              R"({"q":41,"ts":1700000000123,"e":{"v":1}})");
}

}  // namespace
}  // namespace relay
