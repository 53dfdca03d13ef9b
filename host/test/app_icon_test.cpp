#include "app_icon.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "tray_look.hpp"

namespace lumora {
namespace {

struct Pixel {
    int r, g, b, a;
    bool operator==(const Pixel&) const = default;
};

Pixel at(const std::vector<std::uint8_t>& px, int size, int col, int row) {
    const std::uint8_t* p = &px[(static_cast<std::size_t>(row) * size + col) * 4];
    return {p[0], p[1], p[2], p[3]};
}

constexpr Pixel kAmber{0xff, 0xa6, 0x30, 255};
constexpr Pixel kInk{0x10, 0x0e, 0x0c, 255};
constexpr Pixel kClear{0, 0, 0, 0};

TEST(AppIcon, At32TheRingIsTheTrayRing) {
    const auto icon = appIconPixels(32);
    const auto tray = trayIconPixels(std::nullopt);
    ASSERT_EQ(icon.size(), tray.size());
    for (int row = 0; row < 32; ++row) {
        for (int col = 0; col < 32; ++col) {
            const int ring = tray[(row * 32 + col) * 4 + 3];
            const bool onPlate = std::hypot(col - 15.5, row - 15.5) < 14.5;
            if (ring == 255) EXPECT_EQ(at(icon, 32, col, row), kAmber) << col << "," << row;
            if (ring == 0 && onPlate) EXPECT_EQ(at(icon, 32, col, row), kInk) << col << "," << row;
        }
    }
    EXPECT_EQ(at(icon, 32, 0, 0), kClear);
}

TEST(AppIcon, EverySizeIsTheSameShape) {
    for (int size : kAppIconSizes) {
        SCOPED_TRACE(size);
        const auto px = appIconPixels(size);
        ASSERT_EQ(px.size(), static_cast<std::size_t>(size) * size * 4);
        // Round about the centre of the grid (not of a pixel): mirrored both ways and turned.
        for (int row = 0; row < size; ++row) {
            for (int col = 0; col < size; ++col) {
                const Pixel p = at(px, size, col, row);
                ASSERT_EQ(at(px, size, size - 1 - col, row), p) << col << "," << row;
                ASSERT_EQ(at(px, size, col, size - 1 - row), p) << col << "," << row;
                ASSERT_EQ(at(px, size, row, col), p) << col << "," << row;
            }
        }
        EXPECT_EQ(at(px, size, size / 2, size / 2), kAmber);
        EXPECT_EQ(at(px, size, 0, 0), kClear);
        if (size < 48) continue;  // below that every ring edge is a blurred pixel
        // The middle of the gap, of the band and of the plate's rim, in the 32-pixel grid,
        // along the diagonal.
        const struct {
            double d;
            Pixel want;
        } marks[] = {{6.5, kInk}, {10.5, kAmber}, {13.5, kInk}};
        for (const auto& m : marks) {
            const int i = static_cast<int>(
                std::lround((size - 1) / 2.0 + m.d * size / 32.0 / std::sqrt(2.0)));
            EXPECT_EQ(at(px, size, i, i), m.want) << "at " << m.d;
        }
    }
}

TEST(AppIcon, ScalableDrawingMatchesThePixels) {
    const std::string svg = appIconSvg();
    const std::regex number("(r|stroke-width)=\"([0-9.]+)\"");
    std::vector<double> v;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), number);
         it != std::sregex_iterator(); ++it) {
        v.push_back(std::stod((*it)[2]));
    }
    ASSERT_EQ(v.size(), 4u) << svg;  // plate r, dot r, band r and width
    const double plate = v[0], dot = v[1], band = v[2], width = v[3];
    // Colour changes along the centre row of the largest icon, outward from the centre.
    const int size = 512, mid = size / 2;
    const double k = size / 32.0;
    const auto px = appIconPixels(size);
    std::vector<double> edges;
    Pixel last = at(px, size, mid, mid);
    for (int col = mid; col < size; ++col) {
        const Pixel p = at(px, size, col, mid);
        const bool amber = p.r > 0x88, was = last.r > 0x88;
        if (amber != was || (p.a < 128) != (last.a < 128)) edges.push_back(col - (size - 1) / 2.0);
        last = p;
    }
    ASSERT_EQ(edges.size(), 4u);
    const double want[] = {dot, band - width / 2, band + width / 2, plate};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(edges[i], want[i] * k, 1.0) << i;
}

}  // namespace
}  // namespace lumora
