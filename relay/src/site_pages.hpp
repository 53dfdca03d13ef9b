#pragma once
// The few static pages the relay serves beside its API: the landing page of its invite links
// (/lab/desk-live, which offers "Open in Lumora" through the lumora: scheme; the invite stays in
// the fragment, which no browser sends), and small pages for the site links of the app, so that
// no link of the app leads to an API error.
#include <string_view>
#include <utility>

namespace relay {

struct SitePage {
    std::string_view type;
    std::string_view body;
};

// The page a GET of `target` names, or nullptr. The query part is ignored.
const SitePage* site_page(std::string_view method, std::string_view target);

// Headers every site page is sent with: its own strict policy (scripts and styles only from this
// relay, nothing else), no framing, no sniffing, no referrer.
inline constexpr std::pair<std::string_view, std::string_view> kSitePageHeaders[] = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
     "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
};

}  // namespace relay
