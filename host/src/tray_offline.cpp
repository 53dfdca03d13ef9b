/*
 * Draws the ring pixel by pixel: the distance to the centre gives the band with its soft edges,
 * the angle picks dash or gap, and their product becomes the opacity. The grey is the same in each
 * pixel.
 */
#include "tray_offline.hpp"

#include <algorithm>
#include <cmath>

#include "tray_look.hpp"

namespace lumora {

std::vector<std::uint8_t> offlineIconPixels() {
    constexpr int n = kTrayIconSize;
    constexpr double c = (n - 1) / 2.0;
    constexpr double pi = 3.14159265358979323846;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(n) * n * 4);
    const auto clamp01 = [](double v) { return std::clamp(v, 0.0, 1.0); };
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const double dx = x - c, dy = y - c;
            const double d = std::hypot(dx, dy);
            // The band fades over one pixel at each edge: at d = 9 it is 0.5, at d = 10.5 it is 1.
            const double band = clamp01(d - kRingInner) * clamp01(kRingOuter - d);
            // Eight dashes with gaps between them, a dash centred on each axis.
            const double turn = std::fmod(std::atan2(dy, dx) + 2 * pi + pi / 8, pi / 4) / (pi / 4);
            const double dash = turn < 0.62 ? 1.0 : 0.0;
            const double a = band * dash;
            const std::size_t i = (static_cast<std::size_t>(y) * n + x) * 4;
            px[i] = 156, px[i + 1] = 163, px[i + 2] = 175;
            px[i + 3] = static_cast<std::uint8_t>(std::clamp(255.0 * a, 0.0, 255.0));
        }
    }
    return px;
}

}  // namespace lumora
