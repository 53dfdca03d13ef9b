/*
 * Stores the desk page's path and fragment in a small file and reads it back for the next start.
 * keptPage is the one filter for both directions: keepPage runs it before writing and pageToReopen
 * runs it again on what it read, so an edited or damaged file cannot open another address. The
 * origin is stripped before storing and put back for the check.
 */
#include "last_view.hpp"

#include <glib.h>

#include "page_policy.hpp"

namespace lumora {
namespace {

constexpr const char* kFile = "/last-view";
constexpr std::string_view kPage = "/index.html";
// Counted in bytes, without the leading "#".
constexpr std::size_t kMaxFragment = 1000;

// What the page's own fragments are made of: hex channels, invite texts (hex, ".", base64url),
// the "=" and "&" of their parameters and the %XX escapes of a desk's relay address
// (join=...&relay=https%3A%2F%2F...). Nothing that could mean something else to a URL.
bool fragmentChar(unsigned char c) {
    // "%" is left out on purpose, since plainFragment accepts it only with two hex digits behind
    // it.
    return g_ascii_isalnum(c) || c == '=' || c == '&' || c == '.' || c == '_' || c == '-';
}

bool plainFragment(std::string_view f) {
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '%') {
            // Both digits must exist before they are read: "%2" ends too early and is refused,
            // while "%2F" passes.
            if (i + 2 >= f.size()) return false;
            if (!g_ascii_isxdigit(f[i + 1]) || !g_ascii_isxdigit(f[i + 2])) return false;
            // Steps over the two digits; the loop's own increment moves past the "%".
            i += 2;
        } else if (!fragmentChar(static_cast<unsigned char>(f[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> keptPage(std::string_view uri) {
    const std::string origin = std::string(kAppOrigin);
    // substr cuts its count to what is there, so a shorter address compares unequal, and the next
    // substr cannot start past the end.
    if (uri.substr(0, origin.size()) != origin) return std::nullopt;
    std::string_view rest = uri.substr(origin.size());
    if (rest.substr(0, kPage.size()) != kPage) return std::nullopt;
    rest.remove_prefix(kPage.size());
    // A bare "#" is stored as the plain page, so both forms give the same text.
    if (rest.empty() || rest == "#") return std::string(kPage);
    // Anything but a fragment after the page name is refused, for example "/index.html?x=1" or
    // "/index.htmlx".
    if (rest.front() != '#' || rest.size() - 1 > kMaxFragment) return std::nullopt;
    if (!plainFragment(rest.substr(1))) return std::nullopt;
    return std::string(kPage) + std::string(rest);
}

std::string pageToReopen(const std::string& dataDir) {
    const std::string path = dataDir + kFile;
    gchar* text = nullptr;
    gsize len = 0;
    if (!g_file_get_contents(path.c_str(), &text, &len, nullptr)) return std::string(kPage);
    // Built with the length, so a zero byte inside the file stays in the text and makes the check
    // fail instead of cutting the text short.
    std::string stored(text, len);
    g_free(text);
    while (!stored.empty() && (stored.back() == '\n' || stored.back() == '\r')) stored.pop_back();
    return keptPage(std::string(kAppOrigin) + stored).value_or(std::string(kPage));
}

bool keepPage(const std::string& dataDir, std::string_view uri) {
    const auto page = keptPage(uri);
    // A refused address leaves the file untouched, so the last good page remains the one to
    // reopen.
    if (!page) return false;
    const std::string path = dataDir + kFile;
    return g_file_set_contents_full(path.c_str(), page->data(), static_cast<gssize>(page->size()),
                                    G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
}

}  // namespace lumora
