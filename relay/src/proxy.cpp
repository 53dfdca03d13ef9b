/*
 * Works out a request's client address from the peer's address and the forwarded header values.
 * Networks and tested addresses are both brought to one form first, an IPv4-mapped IPv6 address
 * becoming IPv4, so that they can be compared byte by byte. client() asks trusts() about the peer,
 * then about the forwarded entries from the right, and stops at the first address outside the
 * list.
 */
#include "proxy.hpp"

#include <charconv>
#include <string>

namespace relay {

namespace ip = boost::asio::ip;

namespace {

// IPv4-mapped IPv6 addresses count as the IPv4 address they carry.
ip::address plain(const ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        return ip::make_address_v4(ip::v4_mapped, a.to_v6());
    }
    return a;
}

std::optional<ip::address> parse_address(std::string_view text) {
    boost::system::error_code ec;
    auto a = ip::make_address(std::string(text), ec);
    if (ec) return std::nullopt;
    return plain(a);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// An IPv4 address matches only IPv4 networks, and a prefix of 0 matches every address of its
// family because the loop does not run.
bool within(const Cidr& c, const ip::address& a) {
    if (a.is_v6() != c.v6) return false;
    std::array<std::uint8_t, 16> b{};
    if (a.is_v4()) {
        auto v4 = a.to_v4().to_bytes();
        std::copy(v4.begin(), v4.end(), b.begin());
    } else {
        b = a.to_v6().to_bytes();
    }
    int left = c.bits;
    for (std::size_t i = 0; left > 0; ++i, left -= 8) {
        const std::uint8_t mask = left >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - left));
        if ((b[i] & mask) != (c.bytes[i] & mask)) return false;
    }
    return true;
}

}  // namespace

std::optional<Cidr> parse_cidr(std::string_view text) {
    std::string_view addr = text, bits;
    if (auto slash = text.find('/'); slash != std::string_view::npos) {
        addr = text.substr(0, slash);
        bits = text.substr(slash + 1);
        if (bits.empty()) return std::nullopt;
    }
    auto a = parse_address(addr);
    if (!a) return std::nullopt;
    Cidr c;
    c.v6 = a->is_v6();
    const int max = c.v6 ? 128 : 32;
    c.bits = max;
    if (!bits.empty()) {
        auto [p, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), c.bits);
        // The number must use up the text: "8x" stops before the end and is refused.
        if (ec != std::errc{} || p != bits.data() + bits.size() || c.bits < 0 || c.bits > max) {
            return std::nullopt;
        }
    }
    if (c.v6) {
        c.bytes = a->to_v6().to_bytes();
    } else {
        auto v4 = a->to_v4().to_bytes();
        std::copy(v4.begin(), v4.end(), c.bytes.begin());
    }
    return c;
}

bool TrustedProxies::trusts(const ip::address& a) const {
    const ip::address p = plain(a);
    for (const auto& c : list_) {
        if (within(c, p)) return true;
    }
    return false;
}

ip::address TrustedProxies::client(const ip::address& peer,
                                   const std::vector<std::string_view>& forwarded) const {
    if (!trusts(peer)) return peer;
    // Entries from right to left, over every field in reverse order.
    for (auto field = forwarded.rbegin(); field != forwarded.rend(); ++field) {
        std::string_view rest = *field;
        while (!rest.empty()) {
            const auto comma = rest.rfind(',');
            const std::string_view entry =
                trim(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(0, comma);
            // An empty entry, as between two commas, does not parse either and so yields the peer.
            auto a = parse_address(entry);
            // An entry that is not an address: whoever is behind it cannot be told, so the
            // request counts as the proxy's own.
            if (!a) return peer;
            if (!trusts(*a)) return *a;
        }
    }
    // Reached when there were no entries or all of them were trusted proxies.
    return peer;
}

}  // namespace relay
