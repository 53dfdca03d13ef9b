/*
 * Picks the orb's size and turns a monitor's physical pixels into a logical top-right position for
 * it.
 */
#include "orb_place.hpp"

namespace lumora {

LogicalSize orbSize(bool expanded) { return expanded ? kOrbExpanded : kOrbCollapsed; }

LogicalPoint orbPosition(const MonitorArea& m, double windowWidth) {
    const double s = m.scale > 0 ? m.scale : 1;
    // At scale 2 a 3840-wide monitor at x 0 gives 1920 - 96 - 18 = 1806 for the collapsed orb.
    return {m.x / s + m.width / s - windowWidth - kOrbRightMargin, m.y / s + kOrbTopMargin};
}

}  // namespace lumora
