#pragma once
// The tray's idle ring as a symbolic icon: an SVG that panels recolour in their own ink, so it
// shows on a dark panel as on a light one. The coloured dots stay images in their own colour.
#include <string>

namespace lumora {

inline constexpr const char* kTrayRingSymbolic = "lumora-ring-symbolic";

// The ring of the 32-pixel tray icon (centre dot and band, the same radii) as SVG.
std::string ringSymbolicSvg();

}  // namespace lumora
