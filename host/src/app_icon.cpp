#include "app_icon.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tray_look.hpp"

namespace lumora {
namespace {

// The orb page's ink and amber.
constexpr Rgb kInk{0x10, 0x0e, 0x0c};
constexpr Rgb kAmber{0xff, 0xa6, 0x30};
// The plate fills the icon less half a pixel of the 32-pixel grid all round.
constexpr double kPlate = 15.5;

std::uint8_t mix(std::uint8_t over, double a, std::uint8_t under, double b, double alpha) {
    const double v = (over * a + under * b) / alpha;
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

std::vector<std::uint8_t> appIconPixels(int size) {
    if (size <= 0) return {};
    const double scale = size / 32.0;
    const double centre = (size - 1) / 2.0;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * size * 4);
    for (int row = 0; row < size; ++row) {
        for (int col = 0; col < size; ++col) {
            const double d = std::hypot(col - centre, row - centre);
            const double ring = ringCoverage(d, scale);
            const double plate = std::clamp((kPlate - 0.5) * scale + 0.5 - d, 0.0, 1.0);
            // The ring laid over the plate.
            const double under = plate * (1.0 - ring);
            const double alpha = ring + under;
            std::uint8_t* p = &px[(static_cast<std::size_t>(row) * size + col) * 4];
            if (alpha <= 0.0) continue;
            p[0] = mix(kAmber.r, ring, kInk.r, under, alpha);
            p[1] = mix(kAmber.g, ring, kInk.g, under, alpha);
            p[2] = mix(kAmber.b, ring, kInk.b, under, alpha);
            p[3] = static_cast<std::uint8_t>(std::clamp(std::floor(255.0 * alpha), 0.0, 255.0));
        }
    }
    return px;
}

std::string appIconSvg() {
    // The shapes' edges are where the pixel picture's coverage is a half: half a pixel inside the
    // dot's, the band's outer and the plate's radius, half a pixel outside the band's inner one.
    // Pixel centres sit at 15.5 in the grid, 16 in the drawing's coordinates.
    char text[640];
    std::snprintf(text, sizeof text,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" "
                  "viewBox=\"0 0 32 32\">\n"
                  "  <circle cx=\"16\" cy=\"16\" r=\"%g\" fill=\"#%02x%02x%02x\"/>\n"
                  "  <circle cx=\"16\" cy=\"16\" r=\"%g\" fill=\"#%02x%02x%02x\"/>\n"
                  "  <circle cx=\"16\" cy=\"16\" r=\"%g\" fill=\"none\" stroke=\"#%02x%02x%02x\" "
                  "stroke-width=\"%g\"/>\n"
                  "</svg>\n",
                  kPlate - 0.5, kInk.r, kInk.g, kInk.b, kRingDot - 0.5, kAmber.r, kAmber.g,
                  kAmber.b, (kRingInner + kRingOuter) / 2.0, kAmber.r, kAmber.g, kAmber.b,
                  kRingOuter - kRingInner - 1.0);
    return text;
}

}  // namespace lumora
