/*
 * Checks the rules that confine the app's pages: the content security policy they are served with,
 * the addresses they may navigate to, the path taken from an address, and the commands and events
 * open to each window. The functions are called with plain strings and no window is made, so each
 * table can be read as the rule itself.
 */
#include "page_policy.hpp"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(ContentSecurityPolicy, EveryDirectiveWithTheSiteAndShellScripts) {
    // Compared as one whole string, so a directive added, dropped or reordered fails here. The
    // script hash is passed bare and comes out quoted with its "sha256-" prefix.
    EXPECT_EQ(contentSecurityPolicy("http://127.0.0.1:8787", {"abc="}),
              "base-uri 'none'; connect-src 'self' http://127.0.0.1:8787; default-src 'self'; "
              "font-src 'self'; form-action 'none'; frame-src 'none'; img-src 'self' data:; "
              "media-src 'none'; object-src 'none'; script-src 'self' 'sha256-abc='; "
              "style-src 'self' 'unsafe-inline'; worker-src 'none'");
    // The semicolon in the searched text matters: it fails if the site's trailing slash is left in
    // the policy.
    EXPECT_NE(contentSecurityPolicy("https://tarvel.example/", {})
                  .find("connect-src 'self' https://tarvel.example;"),
              std::string::npos);
}

TEST(Navigation, OnlyTheAppsOwnPages) {
    // Scheme and host are matched whatever their case, and the host must be "app".
    // "lumora:app/index.html" has no "//" and so no host, and is refused.
    const struct {
        const char* uri;
        bool ok;
    } cases[] = {
        {"lumora://app/index.html", true},
        {"lumora://app/index.html#head=0123", true},
        {"LUMORA://APP/orb.html", true},
        {"lumora://app/", true},
        {"lumora://evil/index.html", false},
        {"lumora:app/index.html", false},
        {"https://example.com/", false},
        {"http://127.0.0.1:8787/lumora", false},
        {"about:blank", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<p>x", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(navigationAllowed(c.uri), c.ok) << c.uri;
}

// An address outside the app gives "", while the app's address without a path gives "/", so a
// caller can tell a foreign address from the root.
TEST(AppPath, PathWithoutQueryOrFragment) {
    EXPECT_EQ(appPath("lumora://app/index.html?x=1#head=2"), "/index.html");
    EXPECT_EQ(appPath("lumora://app/src/desk/live-ui.js"), "/src/desk/live-ui.js");
    EXPECT_EQ(appPath("lumora://app"), "/");
    EXPECT_EQ(appPath("lumora://other/index.html"), "");
    EXPECT_EQ(appPath("https://app/index.html"), "");
}

TEST(Permissions, TableOfCommandsPerWindow) {
    const char* all[] = {"ask",       "notify",    "open_site",  "orb_show",      "save_file",
                         "show_main", "tray_state", "orb_expand", "autostart_get", "autostart_set",
                         "quit",      "notify_close"};
    // Each command is tried against both windows and an unknown one. show_main is the one command
    // the two windows share; orb_expand is the orb's alone. A new command needs a name here and,
    // if the orb may use it, a change to the orb's expectation.
    for (const char* cmd : all) {
        const std::string c = cmd;
        EXPECT_EQ(commandAllowed("main", c), c != "orb_expand") << c;
        EXPECT_EQ(commandAllowed("orb", c), c == "orb_expand" || c == "show_main") << c;
        EXPECT_FALSE(commandAllowed("other", c)) << c;
    }
    // The permissions come from the command rows: a name without a row is allowed nowhere.
    for (const char* window : {"main", "orb"}) EXPECT_FALSE(commandAllowed(window, "no_such_command"));
    EXPECT_TRUE(eventsAllowed("main"));
    EXPECT_TRUE(eventsAllowed("orb"));
    EXPECT_FALSE(eventsAllowed("other"));
}

}  // namespace
}  // namespace lumora
