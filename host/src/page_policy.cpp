/*
 * Builds the content security policy and decides which addresses, commands and events a window may
 * use. Navigation and page lookup both go through split, which lower-cases scheme and host, and
 * then compare those with the app's own origin. Window permissions go by the window's name, and an
 * unknown name gets nothing.
 */
#include "page_policy.hpp"

#include <algorithm>
#include <cctype>

#include "commands.hpp"

namespace lumora {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Splits "scheme://host/path..." into scheme, authority and the rest; false when the text has no
// scheme of the generic syntax.
bool split(std::string_view uri, std::string& scheme, std::string& host, std::string_view& rest) {
    const auto colon = uri.find(':');
    // A colon at the start leaves no scheme, so ":x" is refused like text without a colon.
    if (colon == 0 || colon == std::string_view::npos) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(uri[i]);
        const bool ok =
            std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
    }
    scheme = lower(uri.substr(0, colon));
    std::string_view after = uri.substr(colon + 1);
    if (after.substr(0, 2) != "//") {
        // "lumora:app" has no authority; the cleared host then fails the callers' comparison with
        // kAppHost.
        host.clear();
        rest = after;
        return true;
    }
    after.remove_prefix(2);
    const auto end = after.find_first_of("/?#");
    host = lower(after.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : after.substr(end);
    return true;
}

}  // namespace

std::string contentSecurityPolicy(std::string_view siteOrigin,
                                  const std::vector<std::string>& scriptHashes) {
    // Trailing slashes go because a source with a path would match by that path instead of the
    // whole origin.
    std::string site(siteOrigin);
    while (!site.empty() && site.back() == '/') site.pop_back();
    std::string scripts = "'self'";
    for (const auto& h : scriptHashes) scripts += " 'sha256-" + h + "'";
    std::string csp;
    csp += "base-uri 'none'; ";
    csp += "connect-src 'self'" + (site.empty() ? std::string() : " " + site) + "; ";
    csp += "default-src 'self'; ";
    csp += "font-src 'self'; ";
    csp += "form-action 'none'; ";
    csp += "frame-src 'none'; ";
    csp += "img-src 'self' data:; ";
    csp += "media-src 'none'; ";
    csp += "object-src 'none'; ";
    csp += "script-src " + scripts + "; ";
    csp += "style-src 'self' 'unsafe-inline'; ";
    csp += "worker-src 'none'";
    return csp;
}

bool navigationAllowed(std::string_view uri) {
    std::string scheme, host;
    std::string_view rest;
    return split(uri, scheme, host, rest) && scheme == kAppScheme && host == kAppHost;
}

std::string appPath(std::string_view uri) {
    std::string scheme, host;
    std::string_view rest;
    if (!split(uri, scheme, host, rest) || scheme != kAppScheme || host != kAppHost) return {};
    const auto end = rest.find_first_of("?#");
    std::string path(rest.substr(0, end));
    return path.empty() ? "/" : path;
}

bool commandAllowed(std::string_view window, std::string_view command) {
    // Each command's row says which windows may call it.
    const unsigned bit = window == "main" ? kMainWindow : window == "orb" ? kOrbWindow : 0;
    // An unknown window has bit 0, so the mask is 0 whatever the command's row holds.
    return (commandWindows(command) & bit) != 0;
}

bool eventsAllowed(std::string_view window) { return window == "main" || window == "orb"; }

}  // namespace lumora
