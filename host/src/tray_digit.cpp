/*
 * Picks a digit for a key and draws it into the tray's dot image. drawTrayDigit takes its shape
 * from the glyph table and its colour from digitInk, which compares the contrast of two inks
 * against the dot.
 */
#include "tray_digit.hpp"

#include <array>
#include <cmath>

namespace lumora {
namespace {

// 5 by 7 glyphs, one row a byte, the high of the five bits at the left.
constexpr std::array<std::array<std::uint8_t, 7>, 9> kGlyphs{{
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
}};

// Each glyph cell is drawn as a 3 by 3 block: 15 by 21 pixels, inside the dot's 27 px disc.
constexpr int kCell = 3;

// Undoes the sRGB transfer curve, since luminance has to be summed from linear light.
double linear(std::uint8_t c) {
    const double s = c / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

double luminance(Rgb c) {
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

// The lighter colour goes on top, so the order of arguments does not matter and the ratio is at
// least 1.
double contrast(Rgb a, Rgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

std::optional<char> trayDigit(std::string_view key) {
    if (key.size() == 1 && key[0] >= '1' && key[0] <= '9') return key[0];
    return std::nullopt;
}

Rgb digitInk(Rgb dot) {
    constexpr Rgb dark{0x10, 0x0e, 0x0c}, light{0xff, 0xff, 0xff};
    // A tie goes to the dark ink.
    return contrast(dot, dark) >= contrast(dot, light) ? dark : light;
}

void drawTrayDigit(std::vector<std::uint8_t>& pixels, Rgb dot, char digit) {
    constexpr int n = kTrayIconSize;
    if (digit < '1' || digit > '9' || pixels.size() != static_cast<std::size_t>(n) * n * 4) return;
    const auto& glyph = kGlyphs[static_cast<std::size_t>(digit - '1')];
    const Rgb ink = digitInk(dot);
    // With a 32 pixel icon this gives left (32 - 15) / 2 = 8 and top (32 - 21) / 2 = 5.
    const int left = (n - 5 * kCell) / 2, top = (n - 7 * kCell) / 2;
    for (int gy = 0; gy < 7; ++gy) {
        for (int gx = 0; gx < 5; ++gx) {
            // 0x10 is the leftmost of the five columns; a row of 0x04 lights only gx 2, the middle
            // one.
            if (!(glyph[gy] & (0x10 >> gx))) continue;
            for (int y = 0; y < kCell; ++y) {
                for (int x = 0; x < kCell; ++x) {
                    std::uint8_t* p = &pixels[(static_cast<std::size_t>(top + gy * kCell + y) * n +
                                               left + gx * kCell + x) * 4];
                    // The fourth byte, alpha, is left alone so the dot keeps its soft edge.
                    p[0] = ink.r;
                    p[1] = ink.g;
                    p[2] = ink.b;
                }
            }
        }
    }
}

}  // namespace lumora
