// Build-time tool: writes the app icon into an icon theme folder, one PNG per fixed size and the
// SVG for the scalable folder, from the same pixels the host draws in process.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <string>

#include "app_icon.hpp"
#include "tray_symbolic.hpp"
#include "shell/gobject.hpp"

namespace {

bool writePng(int size, const std::string& path) {
    auto pixels = lumora::appIconPixels(size);
    auto pixbuf = lumora::adopt(gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                         size, size, size * 4, nullptr, nullptr));
    lumora::ErrorSlot err;
    if (!pixbuf || !gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", err.out(), nullptr)) {
        std::fprintf(stderr, "make-icons: %s: %s\n", path.c_str(), err.message().c_str());
        return false;
    }
    return true;
}

bool makeFolder(const std::string& dir) {
    if (g_mkdir_with_parents(dir.c_str(), 0755) == 0) return true;
    std::fprintf(stderr, "make-icons: %s could not be made\n", dir.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s THEME-FOLDER ICON-NAME\n", argv[0]);
        return 2;
    }
    const std::string theme = argv[1];
    const std::string name = argv[2];
    for (int size : lumora::kAppIconSizes) {
        const std::string dir =
            theme + "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
        if (!makeFolder(dir) || !writePng(size, dir + "/" + name + ".png")) return 1;
    }
    const std::string dir = theme + "/scalable/apps";
    if (!makeFolder(dir)) return 1;
    const std::string svg = lumora::appIconSvg();
    lumora::ErrorSlot err;
    if (!g_file_set_contents((dir + "/" + name + ".svg").c_str(), svg.data(),
                             static_cast<gssize>(svg.size()), err.out())) {
        std::fprintf(stderr, "make-icons: %s\n", err.message().c_str());
        return 1;
    }
    // The tray's idle ring, for panels that look it up in the theme and draw it in their ink.
    const std::string symbolic = theme + "/symbolic/apps";
    if (!makeFolder(symbolic)) return 1;
    const std::string ring = lumora::ringSymbolicSvg();
    if (!g_file_set_contents((symbolic + "/" + lumora::kTrayRingSymbolic + ".svg").c_str(),
                             ring.data(), static_cast<gssize>(ring.size()), err.out())) {
        std::fprintf(stderr, "make-icons: %s\n", err.message().c_str());
        return 1;
    }
    return 0;
}
