/*
 * Checks site paths against a strict character list and joins accepted ones to an origin.
 */
#include "site_path.hpp"

namespace lumora {

bool isSitePath(std::string_view path) {
    if (path.empty() || path.size() > 200 || path.front() != '/') return false;
    // Two dots are refused anywhere, even inside a name such as "/a..b".
    if (path.find("..") != std::string_view::npos) return false;
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> siteUrl(std::string_view origin, std::string_view path) {
    if (!isSitePath(path)) return std::nullopt;
    while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
    // The origin's trailing slashes are gone by now, so the path's own slash is the only one
    // between them.
    std::string url(origin);
    url += path;
    return url;
}

}  // namespace lumora
