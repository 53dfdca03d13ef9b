/*
 * Meters requests with token buckets that refill when visited, not on a timer: take adds what has
 * accrued since the entry's last visit. Tokens and the stream count share one entry per network,
 * so dropping an entry forgets both. There is no lock here, so calls must not overlap.
 */
#include "limiter.hpp"

#include <algorithm>
#include <cmath>

namespace relay {

NetKey net_key_v4(const std::array<std::uint8_t, 4>& b) {
    return NetKey{(std::uint64_t(b[0]) << 16) | (std::uint64_t(b[1]) << 8) | b[2], false};
}

NetKey net_key_v6(const std::array<std::uint8_t, 16>& b) {
    bool mapped = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) &&
                  b[10] == 0xff && b[11] == 0xff;
    if (mapped) return net_key_v4({b[12], b[13], b[14], b[15]});
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | b[i];
    return NetKey{bits, true};
}

Limiter::Limiter(double rate, double burst, int streams_per_network, std::size_t max_networks)
    : rate_(rate),
      burst_(burst),
      streams_per_network_(streams_per_network),
      max_networks_(max_networks),
      overflow_{burst, Clock::time_point{}} {}

Limiter::Entry& Limiter::entry(const NetKey& net, Clock::time_point now) {
    auto it = table_.find(net);
    if (it != table_.end()) return it->second;
    if (table_.size() >= max_networks_) sweep(now);
    // Reached when the sweep freed nothing; the network then draws on the shared bucket.
    if (table_.size() >= max_networks_) return overflow_;
    return table_.emplace(net, Entry{burst_, now}).first->second;
}

int Limiter::take(const NetKey& net, Clock::time_point now) {
    Entry& e = entry(net, now);
    // A time earlier than the last visit would make dt negative and take tokens away.
    if (now > e.at) {
        double dt = std::chrono::duration<double>(now - e.at).count();
        e.tokens = std::min(burst_, e.tokens + dt * rate_);
        e.at = now;
    }
    if (e.tokens >= 1) {
        e.tokens -= 1;
        return 0;
    }
    // A refused request costs no token. With 0.25 tokens left and a rate of 0.5, the wait is 0.75
    // / 0.5 = 1.5 seconds, rounded up to 2.
    double wait = (1 - e.tokens) / rate_;
    return std::max(1, static_cast<int>(std::ceil(wait)));
}

bool Limiter::open_stream(const NetKey& net) {
    // Streams always get their own entry: they are bounded by the connection limit, and an entry
    // holding streams is never swept, so the count stays with its network.
    auto now = Clock::now();
    Entry& e = table_.try_emplace(net, Entry{burst_, now}).first->second;
    if (e.streams >= streams_per_network_) return false;
    ++e.streams;
    return true;
}

void Limiter::close_stream(const NetKey& net) {
    auto it = table_.find(net);
    if (it != table_.end() && it->second.streams > 0) --it->second.streams;
}

void Limiter::refund(const NetKey& net) {
    auto it = table_.find(net);
    // A network without an entry is repaid into the shared bucket, and the cap keeps refunds from
    // lifting a bucket above its burst.
    Entry& e = it != table_.end() ? it->second : overflow_;
    e.tokens = std::min(burst_, e.tokens + 1);
}

void Limiter::sweep(Clock::time_point now) {
    for (auto it = table_.begin(); it != table_.end();) {
        const Entry& e = it->second;
        double dt = std::chrono::duration<double>(now - e.at).count();
        // A full bucket without streams equals a new entry, so erasing it changes no later answer.
        bool full = e.tokens + dt * rate_ >= burst_;
        if (full && e.streams == 0) it = table_.erase(it);
        else ++it;
    }
}

}  // namespace relay
