#pragma once
// The signal's board number drawn into the tray's lit dot, so the icon is told apart by more
// than its colour.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tray_look.hpp"

namespace lumora {

// The digit a tray_state key names: "1" to "9"; anything else draws none.
std::optional<char> trayDigit(std::string_view key);

// The ink the digit is drawn in on a dot of this colour: near-black or white, whichever stands
// out more (by the WCAG contrast ratio).
Rgb digitInk(Rgb dot);

// Draws the digit, centred, into a 32 by 32 RGBA dot image made by trayIconPixels, keeping the
// dot's own opacity. Anything but "1" to "9" changes nothing.
void drawTrayDigit(std::vector<std::uint8_t>& pixels, Rgb dot, char digit);

}  // namespace lumora
