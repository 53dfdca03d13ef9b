/*
 * Checks how a relay address gets from text to a remembered approval. Text is first reduced to an
 * origin or refused, a join link is split into relay, origin and invite, and approved origins are
 * kept in a file that is read back by a new object. The file part works in a temporary directory
 * of its own, so the tests need no network and leave the user's list alone.
 */
#include "relay_trust.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace lumora {
namespace {

// An accepted origin comes out in one spelling, so that equal relays compare equal: the host in
// lower case and the default port 443 dropped. Ports 0 and 65536 lie just outside the range.
// "127.0.0.1.example.com" shows that loopback is judged on the whole host, not on how it begins. A
// semicolon would start a new directive in a security policy, so text holding one is refused.
TEST(RelayOrigin, HttpsAnywhereHttpOnlyOnLoopback) {
    const struct {
        const char* text;
        const char* origin;  // nullptr: refused
    } cases[] = {
        {"https://relay.example.com", "https://relay.example.com"},
        {"https://Relay.Example.COM:8443", "https://relay.example.com:8443"},
        {"https://relay.example.com:443", "https://relay.example.com"},
        {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
        {"http://localhost:9000", "http://localhost:9000"},
        {"http://[::1]:8787", "http://[::1]:8787"},
        {"https://[2001:db8::1]:8443", "https://[2001:db8::1]:8443"},
        {"http://relay.example.com", nullptr},
        {"http://10.0.0.5:8787", nullptr},
        {"http://127.0.0.1.example.com", nullptr},
        {"https://relay.example.com/api/desk", nullptr},
        {"https://relay.example.com:0", nullptr},
        {"https://relay.example.com:65536", nullptr},
        {"https://relay.example.com:", nullptr},
        {"https://head@relay.example.com", nullptr},
        {"https://relay example.com", nullptr},
        {"https://relay.example.com; script-src *", nullptr},
        {"https://*", nullptr},
        {"ftp://relay.example.com", nullptr},
        {"'self'", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = relayOriginOf(c.text);
        if (c.origin) {
            // An assertion and not an expectation, because the next line reads the value.
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(*got, c.origin) << c.text;
        } else {
            EXPECT_FALSE(got) << c.text;
        }
    }
}

TEST(RelayOrigin, TheQuestionNamesTheHost) {
    EXPECT_EQ(approvalQuestion("https://relay.example.com"),
              "Connect to the relay at relay.example.com? Every desk event is sealed before it "
              "leaves this app; the relay only passes them on.");
    // The port is part of the name shown; only the scheme is left off.
    EXPECT_EQ(originHost("https://relay.example.com:8443"), "relay.example.com:8443");
}

// The link's host picks the scheme: "join" gives https, "join-local" plain http and only for
// loopback. The relay's address is the authority, any path prefix, then "/api/desk".
TEST(JoinLink, RelayFromTheAuthorityInviteFromTheFragment) {
    const auto a = parseJoinLink("lumora://join/relay.example.com#abc.DEF-_1");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->relay, "https://relay.example.com/api/desk");
    EXPECT_EQ(a->origin, "https://relay.example.com");
    EXPECT_EQ(a->invite, "abc.DEF-_1");
    // The relay is percent-encoded so that its colons and slashes cannot be mistaken for parts of
    // the fragment.
    EXPECT_EQ(joinPage(*a),
              "/index.html#join=abc.DEF-_1&relay=https%3A%2F%2Frelay.example.com%2Fapi%2Fdesk");

    // The prefix's trailing slash is dropped first: "/desks/" becomes "/desks/api/desk".
    const auto b = parseJoinLink("lumora://join/relay.example.com:8443/desks/#x.y");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->relay, "https://relay.example.com:8443/desks/api/desk");

    const auto c = parseJoinLink("lumora://join-local/127.0.0.1:8787#x.y");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->relay, "http://127.0.0.1:8787/api/desk");

    // An invite holding "&" must fail, since joinPage puts it in a fragment where "&relay=" would
    // begin a second parameter.
    for (const char* bad : {
             "lumora://join-local/relay.example.com#x.y",  // plain http off loopback
             "lumora://join/relay.example.com",             // no invite
             "lumora://join/relay.example.com#",
             "lumora://join/relay.example.com#x.y&relay=https://evil.example",
             "lumora://join/relay.example.com#x y",
             "lumora://join/relay.example.com/../x#x.y",
             "lumora://join/relay.example.com/a?b#x.y",
             "lumora://join/#x.y",
             "lumora://app/index.html#join=x.y",
             "https://relay.example.com/lab/desk-live#join=x.y",
         }) {
        EXPECT_FALSE(parseJoinLink(bad)) << bad;
    }
    EXPECT_FALSE(parseJoinLink("lumora://join/relay.example.com#" + std::string(401, 'a')));
}

TEST(RelayTrust, RemembersApprovedOriginsInAPrivateFile) {
    // A writable array, because mkdtemp puts the real name over the X's in place.
    char dir[] = "/tmp/lumora-trust-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string path = std::string(dir) + "/relays";
    {
        RelayTrust none(path);
        EXPECT_TRUE(none.origins().empty());
        EXPECT_EQ(none.add("https://relay.example.com"), "");
        // Adding a known origin again succeeds and stores nothing new; the list read back below
        // has it once.
        EXPECT_EQ(none.add("https://relay.example.com"), "");
        EXPECT_EQ(none.add("https://b.example:8443"), "");
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask leaves the permission bits and drops the file type.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        // a line that is no origin (written by hand, or damaged) is skipped, never trusted
        std::ofstream out(path, std::ios::app);
        out << "https://*\nhttp://relay.example.org\n'unsafe-inline'\n";
    }
    // A new object, so what it knows can only come from the file, including the lines appended by
    // hand.
    RelayTrust again(path);
    EXPECT_EQ(again.origins(),
              (std::vector<std::string>{"https://relay.example.com", "https://b.example:8443"}));
    EXPECT_TRUE(again.known("https://b.example:8443"));
    EXPECT_FALSE(again.known("https://relay.example.org"));

    // The parent directory does not exist, so the file cannot be written. add then returns a
    // message instead of "", and the origin does not count as known even in this object.
    RelayTrust nowhere(std::string(dir) + "/missing/relays");
    EXPECT_NE(nowhere.add("https://relay.example.com"), "");
    EXPECT_FALSE(nowhere.known("https://relay.example.com"));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumora
