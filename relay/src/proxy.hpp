// The client's address behind trusted reverse proxies. A proxy adds the address it was reached
// from to X-Forwarded-For, so the right-most entry that is not itself a trusted proxy is the
// client; anything further left was written by that client and is not believed. Without trusted
// proxies, or for a connection that does not come from one, the header is ignored.
#pragma once

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without it

#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace relay {

// An address or a network: "203.0.113.7", "10.0.0.0/8", "2001:db8::/32".
struct Cidr {
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
    int bits = 0;
    bool v6 = false;
};

std::optional<Cidr> parse_cidr(std::string_view text);

class TrustedProxies {
public:
    void add(const Cidr& c) { list_.push_back(c); }
    bool empty() const { return list_.empty(); }
    bool trusts(const boost::asio::ip::address& a) const;

    // peer: the connection's own address; forwarded: every X-Forwarded-For value, in order.
    boost::asio::ip::address client(const boost::asio::ip::address& peer,
                                    const std::vector<std::string_view>& forwarded) const;

private:
    std::vector<Cidr> list_;
};

}  // namespace relay
