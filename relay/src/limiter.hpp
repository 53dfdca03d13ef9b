// Per-network request rate (token bucket) and open stream counts. A network is an IPv4 /24 or an
// IPv6 /64, so one office behind one address, or one host with many addresses, is one network.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace relay {

struct NetKey {
    std::uint64_t bits = 0;
    bool v6 = false;
    bool operator==(const NetKey&) const = default;
};

struct NetKeyHash {
    std::size_t operator()(const NetKey& k) const noexcept {
        return std::hash<std::uint64_t>{}(k.bits * 0x9E3779B97F4A7C15ull + (k.v6 ? 1 : 0));
    }
};

NetKey net_key_v4(const std::array<std::uint8_t, 4>& bytes);
// IPv4-mapped addresses (::ffff:a.b.c.d) count as the IPv4 network they carry.
NetKey net_key_v6(const std::array<std::uint8_t, 16>& bytes);

class Limiter {
public:
    using Clock = std::chrono::steady_clock;

    Limiter(double rate, double burst, int streams_per_network, std::size_t max_networks = 65536);

    // 0 when the request may go ahead, otherwise the seconds to wait before the next one (>= 1).
    int take(const NetKey& net, Clock::time_point now);

    // False when the network already has its share of open streams.
    bool open_stream(const NetKey& net);
    void close_stream(const NetKey& net);

    // Gives back a token taken by take(), for a request that turned out not to need one.
    void refund(const NetKey& net);

    // Forgets networks whose bucket has refilled and that hold no stream, so the table stays small.
    void sweep(Clock::time_point now);
    std::size_t networks() const { return table_.size(); }

private:
    struct Entry {
        double tokens;
        Clock::time_point at;
        int streams = 0;
    };
    Entry& entry(const NetKey& net, Clock::time_point now);

    double rate_, burst_;
    int streams_per_network_;
    std::size_t max_networks_;
    std::unordered_map<NetKey, Entry, NetKeyHash> table_;
    Entry overflow_;  // shared by new networks while the table is full
};

}  // namespace relay
