#include "tray_symbolic.hpp"

#include <cstdio>

#include "tray_look.hpp"

namespace lumora {

std::string ringSymbolicSvg() {
    // Pixel centres sit at half steps, so the image centre (15.5, 15.5) of the pixel grid is 16
    // in SVG units. The band is drawn as a stroke down its middle.
    const double mid = (kRingInner + kRingOuter) / 2, width = kRingOuter - kRingInner;
    char svg[640];
    std::snprintf(svg, sizeof svg,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" "
                  "viewBox=\"0 0 32 32\">\n"
                  "  <style>.ColorScheme-Text { color: #2e3436; }</style>\n"
                  "  <g class=\"ColorScheme-Text\" fill=\"currentColor\">\n"
                  "    <circle cx=\"16\" cy=\"16\" r=\"%g\"/>\n"
                  "    <circle cx=\"16\" cy=\"16\" r=\"%g\" fill=\"none\" stroke=\"currentColor\" "
                  "stroke-width=\"%g\"/>\n"
                  "  </g>\n"
                  "</svg>\n",
                  kRingDot, mid, width);
    return svg;
}

}  // namespace lumora
