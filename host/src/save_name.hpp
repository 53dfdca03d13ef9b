#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace lumora {

// Largest file the page may save: 50 MiB.
inline constexpr std::size_t kMaxSaveBytes = 52'428'800;

// The suggested file name for a save: only a-z, A-Z, 0-9, '-', '.' and '_' are kept, at most 100
// of them; an empty name or one starting with '.' gets "lumora" in front, so the suggestion can
// never be a path or a hidden file.
std::string cleanSaveName(std::string_view name);

}  // namespace lumora
