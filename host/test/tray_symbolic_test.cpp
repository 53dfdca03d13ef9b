// The tray's symbolic ring, rendered as a panel would render it: the same shape as the ring
// image (opaque centre dot, clear gap, opaque band), in one ink a panel can recolour.
#include "tray_symbolic.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <set>

namespace lumora {
namespace {

TEST(TraySymbolic, RendersAsTheRingInOneInk) {
    const std::string svg = ringSymbolicSvg();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
    ASSERT_NE(loader, nullptr) << "no SVG loader for gdk-pixbuf";
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()),
                                        svg.size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(pb, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_width(pb), 32);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pb));
    const int stride = gdk_pixbuf_get_rowstride(pb);
    const guchar* px = gdk_pixbuf_read_pixels(pb);
    const auto at = [&](int c, int r) { return px + r * stride + c * 4; };
    for (auto [c, r] : {std::pair{15, 15}, {16, 16}, {26, 15}, {15, 5}}) {
        EXPECT_EQ(at(c, r)[3], 255) << c << "," << r;
    }
    EXPECT_EQ(at(22, 15)[3], 0) << "the gap between dot and band";
    EXPECT_EQ(at(0, 0)[3], 0);
    std::set<int> inks;
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 32; ++c)
            if (at(c, r)[3] == 255) inks.insert((at(c, r)[0] << 16) | (at(c, r)[1] << 8) | at(c, r)[2]);
    EXPECT_EQ(inks.size(), 1u) << "one ink for the panel to replace";
    EXPECT_NE(svg.find("class=\"ColorScheme-Text\""), std::string::npos);
    g_object_unref(loader);
}

}  // namespace
}  // namespace lumora
