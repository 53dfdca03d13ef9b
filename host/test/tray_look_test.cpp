/*
 * Pins down what the tray shows: colour parsing, tooltip and count text, and the pixels of the
 * ring, dot and offline icons. Icons are flat RGBA buffers, row by row with four bytes a pixel,
 * and are sampled at chosen points around a centre at 15.5, 15.5, which lies between the four
 * middle pixels. Edge values are compared exactly, so a change in geometry or rounding shows up
 * here.
 */
#include "tray_look.hpp"
#include "tray_offline.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace lumora {
namespace {

TEST(TrayColour, OnlyHashAndSixHexDigits) {
    const struct {
        std::optional<std::string> in;
        std::optional<Rgb> out;
    } cases[] = {
        {"#ef4444", Rgb{0xef, 0x44, 0x44}},
        {"#EF4444", Rgb{0xef, 0x44, 0x44}},
        {"#00fF80", Rgb{0x00, 0xff, 0x80}},
        {"#ef444", std::nullopt},
        {"#ef44445", std::nullopt},
        {"ef4444", std::nullopt},
        {"#gg4444", std::nullopt},
        {" #ef4444", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The view points into the case's own string, which outlives the call; a missing value is
        // passed on as missing.
        const auto got = parseColour(c.in ? std::optional<std::string_view>(*c.in) : std::nullopt);
        EXPECT_EQ(got, c.out) << c.in.value_or("null");
    }
}

TEST(TrayTooltip, CleanedCutAndNeverEmpty) {
    EXPECT_EQ(trayTooltip("Cut risk now"), "Cut risk now");
    EXPECT_EQ(trayTooltip("No open signals"), "No open signals");
    EXPECT_EQ(trayTooltip(std::string(150, 'x')), std::string(100, 'x'));
    // Only controls, so nothing is left after cleaning and the program's name stands in.
    EXPECT_EQ(trayTooltip("\n\t\x01\x7f"), "Lumora");
    EXPECT_EQ(trayTooltip(""), "Lumora");
    EXPECT_EQ(trayTooltip("Call\nme"), "Callme");
}

// No count is shown for none or one.
TEST(TrayTitle, CountFromTwoUp) {
    EXPECT_EQ(trayTitle(0), std::nullopt);
    EXPECT_EQ(trayTitle(1), std::nullopt);
    EXPECT_EQ(trayTitle(2), "2");
    EXPECT_EQ(trayTitle(3), "3");
    EXPECT_EQ(trayTitle(120), "120");
}

// Alpha is the fourth byte of a pixel: column 22 in row 15 is at (15 x 32 + 22) x 4 + 3 = 2011.
std::uint8_t alphaAt(const std::vector<std::uint8_t>& px, int col, int row) {
    return px[(static_cast<std::size_t>(row) * kTrayIconSize + col) * 4 + 3];
}

TEST(TrayIcon, RingHasOpaqueCentreClearGapOpaqueBand) {
    const auto px = trayIconPixels(std::nullopt);
    ASSERT_EQ(px.size(), 32u * 32u * 4u);
    for (auto [c, r] : {std::pair{15, 15}, {16, 15}, {15, 16}, {16, 16}}) {
        EXPECT_EQ(alphaAt(px, c, r), 255) << c << "," << r;
    }
    // About 6 from the centre: the gap between dot and ring.
    EXPECT_EQ(alphaAt(px, 22, 15), 0);
    EXPECT_EQ(alphaAt(px, 15, 9), 0);
    // About 10.5 from the centre: inside the ring.
    EXPECT_EQ(alphaAt(px, 26, 15), 255);
    EXPECT_EQ(alphaAt(px, 15, 5), 255);
    EXPECT_EQ(alphaAt(px, 0, 0), 0);
    // Soft edges are cut, not rounded: 255 x 0.6467 = 164.9 gives 164.
    EXPECT_EQ(alphaAt(px, 10, 5), 164);
    // This pixel is 8.5147 from the centre, 0.0147 past 8.5: 255 x 0.0147 = 3.7 gives 3.
    EXPECT_EQ(alphaAt(px, 15, 7), 3);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        EXPECT_EQ(px[i] | px[i + 1] | px[i + 2], 0) << "the ring is black";
    }
}

TEST(TrayIcon, DotIsAFilledDiscInItsColour) {
    const Rgb red{0xef, 0x44, 0x44};
    const auto px = trayIconPixels(red);
    EXPECT_EQ(alphaAt(px, 15, 15), 255);
    EXPECT_EQ(alphaAt(px, 22, 15), 255);  // no gap in a dot
    EXPECT_EQ(alphaAt(px, 26, 15), 255);
    EXPECT_EQ(alphaAt(px, 0, 0), 0);
    EXPECT_EQ(alphaAt(px, 31, 15), 0);
    // The distance is 12.7475, which is 0.7525 short of 13.5, and 255 x 0.7525 = 191.88.
    EXPECT_EQ(alphaAt(px, 13, 3), 191);  // 191.88 cut
    EXPECT_EQ(alphaAt(px, 11, 3), 54);   // 54.74 cut
    // The colour is the same in clear and half-clear pixels too, so it is not multiplied by alpha.
    for (std::size_t i = 0; i < px.size(); i += 4) {
        ASSERT_EQ(px[i], red.r);
        ASSERT_EQ(px[i + 1], red.g);
        ASSERT_EQ(px[i + 2], red.b);
    }
}

TEST(TrayIcon, OfflineIsAGreyDashedRingWithNoCentre) {
    const auto px = offlineIconPixels();
    ASSERT_EQ(px.size(), static_cast<std::size_t>(kTrayIconSize * kTrayIconSize * 4));
    const auto at = [&](int x, int y) { return &px[(static_cast<std::size_t>(y) * kTrayIconSize + x) * 4]; };
    EXPECT_EQ(at(15, 15)[3], 0) << "no centre dot: it must not read as the idle ring";
    const std::uint8_t* dash = at(26, 15);  // on the band, on an axis
    EXPECT_EQ(dash[3], 255);
    EXPECT_EQ((int(dash[0]) << 16) | (dash[1] << 8) | dash[2], 0x9ca3af);
    // Walks the middle of the band degree by degree. The circle is about 66 pixels long, so
    // neighbouring degrees often hit the same pixel: the count is of degrees, not pixels. The
    // bounds ask for more than a sixth of the circle clear, but less than five ninths.
    int gaps = 0;
    for (int deg = 0; deg < 360; ++deg) {
        const double r = 10.5, a = deg * 3.14159265358979 / 180;
        const int x = static_cast<int>(std::lround(15.5 + r * std::cos(a)));
        const int y = static_cast<int>(std::lround(15.5 + r * std::sin(a)));
        if (at(x, y)[3] == 0) ++gaps;
    }
    EXPECT_GT(gaps, 60) << "dashed";
    EXPECT_LT(gaps, 200);
}

}  // namespace
}  // namespace lumora
