/*
 * Keeps the relay's HTML pages, style sheet and script in memory and looks them up by request
 * path. The texts are compile-time constants; the HTML pages are wrapped in a shared frame once,
 * on the first GET lookup, and the finished table is reused from then on. A lookup reduces the
 * request target to a bare path, scans the table for an exact match and hands out a pointer into
 * it. Bodies and types are views, so the strings behind them must outlive every use of that
 * pointer.
 */
#include "site_pages.hpp"

#include <array>
#include <string>

namespace relay {
namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";

// A page of the relay's site: its title, the style sheet (relative, so a relay behind a path
// prefix serves it too), anything more in the head, the brand line and the main text.
std::string html(std::string_view title, std::string_view css, std::string_view head,
                 std::string_view brand, std::string_view main) {
    std::string out =
        "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    // The pieces go in verbatim, with no escaping, so each argument must already be valid HTML for
    // its place.
    out.append(title).append("</title>\n<link rel=\"stylesheet\" href=\"").append(css);
    out.append("\">\n").append(head).append("</head>\n<body>\n<main>\n");
    out.append("<p class=\"brand\">Tarvel <span>").append(brand).append("</span></p>\n");
    out.append(main).append("</main>\n</body>\n</html>\n");
    return out;
}

// The script finds the ids open and missing, so renaming either means changing kLandingScript too.
// Until it runs, the button carries a bare join address and the warning is hidden.
constexpr std::string_view kLandingMain = R"(<h1>You are invited to a trading desk</h1>
<p>This is an invite link to a desk in Lumora, the desktop app in which a head of desk sends traders colour signals. Opening it in Lumora joins you to the desk on this relay.</p>
<p><a id="open" class="button" href="lumora://join/">Open in Lumora</a></p>
<p id="missing" class="warn" hidden>This link holds no invite. Ask your head of desk to send the link again.</p>
<p class="note">The invite stays in this page: the part of the link after # never reaches this server. The relay only passes on desk events, which are sealed in the app before they leave it.</p>
<h2>No Lumora on this computer yet?</h2>
<ol>
<li>Install the Lumora package your company hands out: <code>sudo apt install ./lumora_0.1.0_amd64.deb</code></li>
<li>Come back to this page and choose Open in Lumora again, or open Lumora, and under Join a desk paste this link.</li>
</ol>
)";

// The link has no leading slash, so behind a prefix /r it leads from /r/ to /r/lumora.
constexpr std::string_view kHomeMain = R"(<h1>This is a Lumora relay</h1>
<p>Lumora desks on this relay exchange their events here. Every event is sealed and signed in the app before it leaves it; the relay numbers and stores the sealed records and passes them on, and can read none of them.</p>
<p><a href="lumora">About Lumora</a></p>
)";

constexpr std::string_view kAboutMain = R"(<h1>About Lumora</h1>
<p>Lumora runs a trading desk by signals. The head of desk starts a desk, invites up to 50 traders with a link and sends them short colour signals of fixed meaning in two key presses. Each trader's copy lights up in that colour; urgent signals ring until answered. The head rides risk limits and downloads the signal log.</p>
<p>Copies never talk directly: every event is sealed (AES-256-GCM) and signed (ECDSA P-256) in the app and passes through a relay such as this one, which stores and numbers the sealed records.</p>
<p>Lumora comes as a Debian package (<code>lumora</code>); the relay as <code>lumora-relay</code>.</p>
)";

constexpr std::string_view kHalvikMain = R"(<h1>Halvik</h1>
<p>Halvik applies your desk limits in MetaTrader 5 and tells your head of desk when a trade breaks one. It never opens a trade.</p>
<p>This relay does not hand out Halvik itself: ask your head of desk or your company's IT for the Halvik file, attach it to any chart in MT5, and paste the desk link your Lumora trader screen shows into its Desk link input.</p>
)";

// Served as its own file because the pages' policy allows scripts from the relay itself but no
// inline ones. As a module it runs after the document is parsed, so both elements exist. On https,
// a page at /r/lab/desk-live with fragment #join=abc yields kind join, prefix /r and fragment
// #abc; any other protocol yields join-local. Pasting another invite into an open tab changes just
// the fragment and reloads nothing, hence the hashchange listener.
constexpr std::string_view kLandingScript = R"(// Builds the lumora: link from this page's own address. The invite is read from the fragment,
// which the browser never sends, and put in the link's fragment again.
const open = document.getElementById('open');
const missing = document.getElementById('missing');
function fill() {
  const hash = location.hash;
  const invite = hash.startsWith('#join=') ? hash.slice('#join='.length) : '';
  const ok = /^[A-Za-z0-9._-]{1,400}$/.test(invite);
  if (ok) {
    const prefix = location.pathname.replace(/\/lab\/desk-live\/?$/, '');
    const kind = location.protocol === 'https:' ? 'join' : 'join-local';
    open.href = `lumora://${kind}/${location.host}${prefix}#${invite}`;
  }
  open.hidden = !ok;
  missing.hidden = ok;
}
fill();
addEventListener('hashchange', fill);
)";

// .button sets display, which would override the browser's own rule for hidden elements; the
// [hidden] rule at the end lets the script really hide the button.
constexpr std::string_view kStyle = R"(body { margin: 0; font: 16px/1.5 system-ui, sans-serif; color: #1c2230; background: #f4f5f7; }
main { max-width: 40rem; margin: 3rem auto; padding: 2rem; background: #fff; border-radius: 8px; }
.brand { font-weight: 700; letter-spacing: .02em; } .brand span { color: #2563eb; }
h1 { font-size: 1.6rem; margin: .5rem 0 1rem; } h2 { font-size: 1.1rem; margin-top: 2rem; }
.button { display: inline-block; padding: .7rem 1.4rem; border-radius: 6px; background: #2563eb; color: #fff; font-weight: 600; text-decoration: none; }
.button:focus-visible { outline: 3px solid #1c2230; outline-offset: 2px; }
.note { color: #4a5263; font-size: .9rem; } .warn { color: #a11d1d; font-weight: 600; }
code { background: #eef0f4; padding: .1rem .3rem; border-radius: 4px; }
[hidden] { display: none !important; }
)";

// Owns no text: path and page view either literals or the strings in kMade.
struct Entry {
    std::string_view path;
    SitePage page;
};

const std::array<Entry, 6>& pages() {
    // Must be static and declared before kPages, whose entries view these strings. The order
    // matters as well, since kPages picks them by index.
    static const std::array<std::string, 4> kMade{
        html("Join a desk in Lumora", "site.css", "<script type=\"module\" src=\"desk-live.js\"></script>\n",
             "Lumora", kLandingMain),
        html("Tarvel Lumora relay", "lab/site.css", "", "Lumora", kHomeMain),
        html("About Lumora", "lab/site.css", "", "Lumora", kAboutMain),
        html("Halvik", "lab/site.css", "", "Halvik", kHalvikMain),
    };
    // The array size must equal the number of entries: a spare one would have an empty path and
    // match an empty target.
    static const std::array<Entry, 6> kPages{{
        {"/lab/desk-live", {kHtml, kMade[0]}},
        {"/lab/desk-live.js", {"text/javascript; charset=utf-8", kLandingScript}},
        {"/lab/site.css", {"text/css; charset=utf-8", kStyle}},
        {"/", {kHtml, kMade[1]}},
        {"/lumora", {kHtml, kMade[2]}},
        {"/halvik", {kHtml, kMade[3]}},
    }};
    return kPages;
}

}  // namespace

// The result points into a static table, so callers neither free nor copy it. Paths are compared
// without any prefix, so a proxy serving the relay under one has to strip it first.
const SitePage* site_page(std::string_view method, std::string_view target) {
    if (method != "GET") return nullptr;
    // Without ? or # the search gives npos and substr keeps the whole target; "/lumora?x=1"
    // becomes "/lumora".
    std::string_view path = target.substr(0, target.find_first_of("?#"));
    // The size check keeps "/" itself intact. Just one slash is dropped, so "/lumora/" matches and
    // "/lumora//" does not.
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    for (const auto& e : pages()) {
        if (e.path == path) return &e.page;
    }
    return nullptr;
}

}  // namespace relay
