#pragma once
// The tray's look while the page's relay link is lost: a grey, dashed ring with no centre dot,
// so "not connected" never reads as "all clear".
#include <cstdint>
#include <vector>

namespace lumora {

inline constexpr const char* kTrayOfflineIcon = "lumora-offline";

// 32 by 32 RGBA pixels, rows from the top.
std::vector<std::uint8_t> offlineIconPixels();

}  // namespace lumora
