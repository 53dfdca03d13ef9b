#pragma once
// What the tray shows for a tray_state call, and the pixels of its two images.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

inline constexpr int kTrayIconSize = 32;
inline constexpr const char* kTrayDefaultTip = "Lumora";
// The ring's radii in the 32-pixel icon: centre dot, inner and outer edge of the band.
inline constexpr double kRingDot = 4.5, kRingInner = 8.5, kRingOuter = 12.5;

// "#" and exactly six hex digits (either case); anything else is no colour.
std::optional<Rgb> parseColour(std::optional<std::string_view> text);

// Control characters removed, at most 100 code points; "Lumora" when nothing is left.
std::string trayTooltip(std::string_view tip);

// The count beside the icon: its digits from 2 up, otherwise none.
std::optional<std::string> trayTitle(std::uint64_t count);

// 32 by 32 RGBA pixels, rows from the top: the dot in the colour, or the black ring when there is
// no colour. Coverage comes from each pixel's distance to the centre (15.5, 15.5).
std::vector<std::uint8_t> trayIconPixels(std::optional<Rgb> colour);

// Opacity of the ring (centre dot and ring band) at distance d from the centre, its radii
// scaled by `scale` (1 is the 32-pixel tray icon). The app icon is drawn from the same ring.
double ringCoverage(double d, double scale = 1.0);

}  // namespace lumora
