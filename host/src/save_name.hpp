#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

// Largest file the page may save: 50 MiB.
inline constexpr std::size_t kMaxSaveBytes = 52'428'800;

// The suggested file name for a save: only a-z, A-Z, 0-9, '-', '.' and '_' are kept, at most 100
// of them; an empty name or one starting with '.' gets "lumora" in front, so the suggestion can
// never be a path or a hidden file.
std::string cleanSaveName(std::string_view name);

// The mode a saved file is written with. Saved files hold desk data (a head key backup holds
// the head's private key), so they are private to the user: 0600, or the mode of the regular
// file being replaced where that one allows less (a 0400 file stays 0400).
unsigned savedFileMode(std::optional<unsigned> replaced);

}  // namespace lumora
