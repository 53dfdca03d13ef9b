/*
 * Tests how the relay finds a client's address behind proxies. parse_cidr turns text into
 * networks, TrustedProxies collects them, and client walks the forwarded entries from the right,
 * past trusted proxies, to the first address that is not one. The cases also cover when it falls
 * back to the peer itself.
 */
#include "proxy.hpp"

#include <gtest/gtest.h>

namespace relay {
namespace {

namespace ip = boost::asio::ip;

TEST(Cidr, ReadsAddressesAndNetworks) {
    for (const char* ok : {"203.0.113.7", "10.0.0.0/8", "0.0.0.0/0", "::1", "2001:db8::/32",
                           "::ffff:10.1.2.3", "192.168.1.0/24"}) {
        EXPECT_TRUE(parse_cidr(ok)) << ok;
    }
    // The whole text must parse: a trailing space or letter is refused, and so is a prefix longer
    // than the address, such as /33 for IPv4.
    for (const char* bad : {"", "10.0.0.0/", "10.0.0.0/33", "::/129", "10.0.0.0/-1", "10.0.0/8",
                            "example.com", "10.0.0.1/8x", "10.0.0.1 "}) {
        EXPECT_FALSE(parse_cidr(bad)) << bad;
    }
    EXPECT_EQ(parse_cidr("10.0.0.0/8")->bits, 8);
    // Without a prefix the network is the single address, so all 128 bits count.
    EXPECT_EQ(parse_cidr("::1")->bits, 128);
    EXPECT_FALSE(parse_cidr("::ffff:10.1.2.3")->v6) << "a mapped address is the IPv4 it carries";
}

TEST(TrustedProxies, TheClientIsTheRightMostAddressNotTrusted) {
    TrustedProxies proxies;
    proxies.add(*parse_cidr("10.0.0.0/8"));
    proxies.add(*parse_cidr("192.0.2.1"));
    proxies.add(*parse_cidr("2001:db8::/32"));
    const auto proxy = ip::make_address("10.1.2.3");
    struct Case {
        const char* peer;
        std::vector<std::string_view> forwarded;
        const char* client;
    };
    const Case cases[] = {
        // From a trusted proxy: the right-most entry that is not a trusted proxy.
        {"10.1.2.3", {"203.0.113.9"}, "203.0.113.9"},
        {"10.1.2.3", {"198.51.100.1, 203.0.113.9"}, "203.0.113.9"},
        {"10.1.2.3", {"198.51.100.1, 203.0.113.9, 192.0.2.1"}, "203.0.113.9"},
        {"10.1.2.3", {"198.51.100.1", "203.0.113.9, 10.9.9.9"}, "203.0.113.9"},
        {"10.1.2.3", {" 203.0.113.9 ,\t10.0.0.1 "}, "203.0.113.9"},
        {"10.1.2.3", {"2001:db8::5, 2001:db9::7"}, "2001:db9::7"},
        {"::ffff:10.1.2.3", {"::ffff:203.0.113.9"}, "203.0.113.9"},
        // Nothing usable: the request counts as the proxy's own.
        {"10.1.2.3", {}, "10.1.2.3"},
        {"10.1.2.3", {""}, "10.1.2.3"},
        {"10.1.2.3", {"10.5.5.5, 192.0.2.1"}, "10.1.2.3"},
        {"10.1.2.3", {"203.0.113.9, not-an-address"}, "10.1.2.3"},
        {"10.1.2.3", {"203.0.113.9:4000"}, "10.1.2.3"},
        // An entry left of the client's is the client's own word, not believed.
        {"10.1.2.3", {"garbage, 203.0.113.9"}, "203.0.113.9"},
        // From anyone else the header is ignored.
        {"203.0.113.9", {"10.1.2.3"}, "203.0.113.9"},
        {"198.51.100.1", {"203.0.113.9"}, "198.51.100.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.peer) + " <- " +
                     (c.forwarded.empty() ? "" : std::string(c.forwarded.back())));
        auto got = proxies.client(ip::make_address(c.peer), c.forwarded);
        auto want = ip::make_address(c.client);
        // Asio holds a mapped IPv6 address unequal to the IPv4 address it carries, so the result
        // is unwrapped before comparing.
        if (got.is_v6() && got.to_v6().is_v4_mapped()) {
            got = ip::make_address_v4(ip::v4_mapped, got.to_v6());
        }
        EXPECT_EQ(got, want);
    }
    EXPECT_TRUE(proxies.trusts(proxy));
    EXPECT_FALSE(TrustedProxies{}.trusts(proxy));
    // With no proxies configured the header is ignored and the peer is the client.
    EXPECT_EQ(TrustedProxies{}.client(proxy, {"203.0.113.9"}), proxy);
}

}  // namespace
}  // namespace relay
