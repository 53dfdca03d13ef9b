#include "tray_digit.hpp"

#include <gtest/gtest.h>

#include <set>

namespace lumora {
namespace {

constexpr int n = kTrayIconSize;

// The board's default colours, keys 1 to 5.
const Rgb kBoard[] = {{0xef, 0x44, 0x44}, {0xff, 0xa6, 0x30}, {0x4a, 0xde, 0x80},
                      {0x60, 0xa5, 0xfa}, {0xa7, 0x8b, 0xfa}};

// The pixels that are not the dot's own colour, as row * 32 + column.
std::set<int> inked(const std::vector<std::uint8_t>& px, Rgb dot) {
    std::set<int> out;
    for (int i = 0; i < n * n; ++i) {
        const std::uint8_t* p = &px[static_cast<std::size_t>(i) * 4];
        if (p[0] != dot.r || p[1] != dot.g || p[2] != dot.b) out.insert(i);
    }
    return out;
}

TEST(TrayDigit, KeysOneToNineOnly) {
    for (char c = '1'; c <= '9'; ++c) EXPECT_EQ(trayDigit(std::string(1, c)), c);
    for (const char* key : {"", "0", "L", "10", " 3", "3 ", "a"}) {
        EXPECT_EQ(trayDigit(key), std::nullopt) << key;
    }
}

TEST(TrayDigit, EachDigitIsItsOwnShapeInsideTheOpaqueDot) {
    std::set<std::set<int>> shapes;
    for (const Rgb dot : kBoard) {
        for (char digit = '1'; digit <= '9'; ++digit) {
            const auto flat = trayIconPixels(dot);
            auto px = flat;
            drawTrayDigit(px, dot, digit);
            const auto ink = inked(px, dot);
            // a digit, not a speck: at least a 3-pixel stroke over most of its height
            EXPECT_GE(ink.size(), 60u) << digit;
            const Rgb want = digitInk(dot);
            for (int i : ink) {
                const std::uint8_t* p = &px[static_cast<std::size_t>(i) * 4];
                EXPECT_EQ((Rgb{p[0], p[1], p[2]}), want);
                // drawn inside the dot (its corners may touch the soft edge), the dot's opacity kept
                EXPECT_GT(p[3], 100) << digit << " at " << i;
                EXPECT_EQ(p[3], flat[static_cast<std::size_t>(i) * 4 + 3]);
            }
            if (dot == kBoard[0]) shapes.insert(ink);
        }
    }
    EXPECT_EQ(shapes.size(), 9u);
}

TEST(TrayDigit, InkStandsOutFromTheDot) {
    const Rgb dark{0x10, 0x0e, 0x0c}, white{0xff, 0xff, 0xff};
    for (const Rgb dot : kBoard) EXPECT_EQ(digitInk(dot), dark);
    EXPECT_EQ(digitInk(Rgb{0x1e, 0x3a, 0x8a}), white);
    EXPECT_EQ(digitInk(Rgb{0x94, 0xa3, 0xb8}), dark);
}

TEST(TrayDigit, NothingElseIsDrawn) {
    const Rgb dot = kBoard[0];
    for (char c : {'0', 'L', ' '}) {
        auto px = trayIconPixels(dot);
        drawTrayDigit(px, dot, c);
        EXPECT_EQ(px, trayIconPixels(dot)) << c;
    }
}

}  // namespace
}  // namespace lumora
