/*
 * Checks how text from outside is made fit for display: control characters removed, length cut by
 * code points, and markup escaped where a notification server reads it. The cleaning rules run as
 * a table of cases through one parameterised test; the plain tests add a long title, the cut that
 * keeps line breaks, and the choice made from the server's capabilities.
 */
#include "text.hpp"

#include <gtest/gtest.h>

namespace lumora {
namespace {

// The limit counts code points of the cleaned text. The input is a std::string so that a case can
// hold a NUL byte.
struct CleanCase {
    const char* what;
    std::string in;
    std::size_t limit;
    std::string out;
};

// GoogleTest finds this by argument-dependent lookup and shows the case by its description instead
// of raw bytes.
void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.what; }

class CleanText : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanText, RemovesControlsAndCutsByCodePoints) {
    EXPECT_EQ(cleanText(GetParam().in, GetParam().limit), GetParam().out);
}

// Some literals are split because a hex escape takes in every hex digit after it: \x85 followed by
// b would be one escape. The truncated sequence gives one U+FFFD for each of its two bytes. Test
// names allow no spaces, so cases are named by index.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanText,
    ::testing::Values(
        CleanCase{"line feed", "Cut\nrisk", 120, "Cutrisk"},
        CleanCase{"C0 and DEL",
                  std::string("a\x01\x1f\x7f"
                              "b\tc\r",
                              8),
                  120, "abc"},
        CleanCase{"NUL inside", std::string("a\0b", 3), 120, "ab"},
        CleanCase{"C1 controls (U+0085, U+009F)",
                  "a\xC2\x85"
                  "b\xC2\x9F"
                  "c",
                  120, "abc"},
        CleanCase{"no-break space is not a control",
                  "a\xC2\xA0"
                  "b",
                  120,
                  "a\xC2\xA0"
                  "b"},
        CleanCase{"cut counts code points, not bytes", "\xC3\xA9\xC3\xA9\xC3\xA9", 2,
                  "\xC3\xA9\xC3\xA9"},
        CleanCase{"an emoji is one character", "\xF0\x9F\x94\xB4x", 1, "\xF0\x9F\x94\xB4"},
        CleanCase{"controls do not count towards the bound", "\n\n\nabc", 2, "ab"},
        CleanCase{"malformed bytes read as U+FFFD",
                  "a\xFF"
                  "b",
                  120,
                  "a\xEF\xBF\xBD"
                  "b"},
        CleanCase{"truncated sequence", "a\xE2\x82", 120, "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        CleanCase{"encoded surrogate is malformed", "\xED\xA0\x80", 1, "\xEF\xBF\xBD"},
        CleanCase{"nothing but controls", "\n\t\r", 100, ""}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Each letter is one byte, so here the first 120 bytes are also the first 120 code points.
TEST(CleanText, TitleOfTwoHundredCharactersKeepsTheFirst120) {
    std::string title;
    for (int i = 0; i < 200; ++i) title += static_cast<char>('a' + i % 26);
    EXPECT_EQ(cleanText(title, 120), title.substr(0, 120));
}

TEST(FirstCodePoints, KeepsLineBreaksAndCutsAtTheBound) {
    std::string text = "first line\nsecond line";
    EXPECT_EQ(firstCodePoints(text, 2000), text);
    // The line break counts as one: of three code points, two remain.
    EXPECT_EQ(firstCodePoints("\xC3\xA9\n\xC3\xA9", 2), "\xC3\xA9\n");
}

TEST(NotificationBody, TextStaysTextOnServersThatReadMarkup) {
    const std::string body = "Flat <b>now</b> & call me <a href=\"x\">here</a>";
    EXPECT_EQ(notificationBody(body, {"body", "actions"}), body);
    // Only with body-markup are &, < and > escaped; double quotes stay as they are.
    EXPECT_EQ(notificationBody(body, {"body", "body-markup"}),
              "Flat &lt;b&gt;now&lt;/b&gt; &amp; call me &lt;a href=\"x\"&gt;here&lt;/a&gt;");
    EXPECT_EQ(notificationBody("Cut risk now", {"body-markup"}), "Cut risk now");
}

}  // namespace
}  // namespace lumora
