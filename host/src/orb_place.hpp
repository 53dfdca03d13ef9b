#pragma once
// Size and corner position of the orb window.

namespace lumora {

struct LogicalSize {
    int width = 0, height = 0;
    bool operator==(const LogicalSize&) const = default;
};

struct LogicalPoint {
    double x = 0, y = 0;
    bool operator==(const LogicalPoint&) const = default;
};

// A monitor's full area in physical pixels and its scale factor.
struct MonitorArea {
    double x = 0, y = 0, width = 0, height = 0;
    double scale = 1;
};

inline constexpr LogicalSize kOrbCollapsed{96, 96};
inline constexpr LogicalSize kOrbExpanded{340, 200};
inline constexpr double kOrbRightMargin = 18;
inline constexpr double kOrbTopMargin = 48;  // 30 for a menu bar and 18 of margin

LogicalSize orbSize(bool expanded);

// Top-left corner for a window of `windowWidth` logical pixels: its right edge 18 logical pixels
// from the monitor's right edge, its top 48 below the monitor's top. The full area is used, not
// the work area, so both sizes share the same corner.
LogicalPoint orbPosition(const MonitorArea& monitor, double windowWidth);

}  // namespace lumora
