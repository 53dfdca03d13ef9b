#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

inline constexpr const char* kNotSitePage = "Not a Tarvel page.";

// A page path on the maker's site: 1 to 200 bytes, starting with '/', no "..", and only a-z, A-Z,
// 0-9, '-', '.', '/', '_' (so no query, fragment, space or percent escape can reach the browser).
bool isSitePath(std::string_view path);

// The address to open for a site path, or nothing when the path is refused.
std::optional<std::string> siteUrl(std::string_view origin, std::string_view path);

}  // namespace lumora
