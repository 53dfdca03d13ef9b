#include "tray_look.hpp"

#include <algorithm>
#include <cmath>

#include "text.hpp"

namespace lumora {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

}  // namespace

std::optional<Rgb> parseColour(std::optional<std::string_view> text) {
    if (!text || text->size() != 7 || (*text)[0] != '#') return std::nullopt;
    std::array<std::uint8_t, 3> rgb{};
    for (int i = 0; i < 3; ++i) {
        const int hi = hexValue((*text)[1 + 2 * i]);
        const int lo = hexValue((*text)[2 + 2 * i]);
        if (hi < 0 || lo < 0) return std::nullopt;
        rgb[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return Rgb{rgb[0], rgb[1], rgb[2]};
}

std::string trayTooltip(std::string_view tip) {
    std::string cleaned = cleanText(tip, 100);
    return cleaned.empty() ? std::string(kTrayDefaultTip) : cleaned;
}

std::optional<std::string> trayTitle(std::uint64_t count) {
    if (count < 2) return std::nullopt;
    return std::to_string(count);
}

double ringCoverage(double d, double scale) {
    // At scale 1 this is the tray's own formula. Its edges, where coverage is a half, lie half a
    // pixel inside each radius; scaled, those edges move out with the scale and stay one pixel
    // soft, so every size is the same shape.
    const auto edgeOut = [&](double r) { return clamp01((r - 0.5) * scale + 0.5 - d); };
    const auto edgeIn = [&](double r) { return clamp01(d - (r + 0.5) * scale + 0.5); };
    return std::max(edgeOut(kRingDot), edgeIn(kRingInner) * edgeOut(kRingOuter));
}

std::vector<std::uint8_t> trayIconPixels(std::optional<Rgb> colour) {
    constexpr int n = kTrayIconSize;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(n) * n * 4);
    const Rgb ink = colour.value_or(Rgb{0, 0, 0});
    for (int row = 0; row < n; ++row) {
        for (int col = 0; col < n; ++col) {
            const double d = std::hypot(col - 15.5, row - 15.5);
            const double a = colour ? clamp01(13.5 - d) : ringCoverage(d);
            // Cut, not rounded, so a coverage just under 1 stays below 255.
            const double alpha = std::clamp(std::floor(255.0 * a), 0.0, 255.0);
            std::uint8_t* p = &px[(static_cast<std::size_t>(row) * n + col) * 4];
            p[0] = ink.r;
            p[1] = ink.g;
            p[2] = ink.b;
            p[3] = static_cast<std::uint8_t>(alpha);
        }
    }
    return px;
}

}  // namespace lumora
