#pragma once
// The application's icon: the tray's ring in amber on the orb's dark round plate, at any size.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

// The sizes of the icon theme's fixed-size folders the app ships.
inline constexpr std::array<int, 8> kAppIconSizes = {16, 24, 32, 48, 64, 128, 256, 512};

// size by size RGBA pixels (straight alpha), rows from the top; the shapes scale with the size
// and the 32-pixel icon's ring is exactly the tray's.
std::vector<std::uint8_t> appIconPixels(int size);

// The same picture as SVG, for the theme's scalable folder.
std::string appIconSvg();

}  // namespace lumora
