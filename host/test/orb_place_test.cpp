/*
 * Checks where the orb window is put: 18 logical pixels in from the monitor's right edge and 48
 * below its top, for both the small and the expanded size.
 */
#include "orb_place.hpp"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(OrbPlace, CornerOfA1440By900Screen) {
    const MonitorArea screen{0, 0, 1440, 900, 1};
    // 1440 - 96 - 18 = 1326; expanded, 1440 - 340 - 18 = 1082, so the right edge stays where it
    // was.
    EXPECT_EQ(orbPosition(screen, orbSize(false).width), (LogicalPoint{1326, 48}));
    EXPECT_EQ(orbPosition(screen, orbSize(true).width), (LogicalPoint{1082, 48}));
}

TEST(OrbPlace, PhysicalPixelsAreScaledToLogicalOnes) {
    // At scale 2, 2880 physical pixels are 1440 logical ones, hence the same corner as above.
    const MonitorArea retina{0, 0, 2880, 1800, 2};
    EXPECT_EQ(orbPosition(retina, 96), (LogicalPoint{1326, 48}));
    EXPECT_EQ(orbPosition(retina, 340), (LogicalPoint{1082, 48}));
}

TEST(OrbPlace, SecondMonitorGetsItsOwnCorner) {
    // A 1920 by 1080 monitor to the right of a 1440-wide one and 100 lower.
    const MonitorArea second{1440, 100, 1920, 1080, 1};
    EXPECT_EQ(orbPosition(second, 96), (LogicalPoint{1440 + 1920 - 96 - 18, 148}));
    // The monitor's origin is scaled as well as its size: 2880 / 2 = 1440 and 3840 / 2 = 1920.
    const MonitorArea secondHiDpi{2880, 0, 3840, 2160, 2};
    EXPECT_EQ(orbPosition(secondHiDpi, 340), (LogicalPoint{1440 + 1920 - 340 - 18, 48}));
}

TEST(OrbPlace, Sizes) {
    EXPECT_EQ(orbSize(false), (LogicalSize{96, 96}));
    EXPECT_EQ(orbSize(true), (LogicalSize{340, 200}));
}

}  // namespace
}  // namespace lumora
