/*
 * Keeps the time each member of a channel was last seen and gives it out as JSON. total_ must
 * equal the number of entries in all lists of table_, so inserts and removals adjust it, while
 * replacing a member in a full channel does not. At the overall cap, seen calls shed, which picks
 * a cutoff and leaves the erasing to sweep.
 */
#include "presence.hpp"

#include <algorithm>
#include <cstring>

namespace relay {

Presence::Presence(std::size_t per_channel, std::size_t total)
    : per_channel_(std::max<std::size_t>(1, per_channel)), cap_(std::max<std::size_t>(1, total)) {}

void Presence::seen(const std::string& channel, const std::string& member, std::int64_t ms) {
    // Has to come before the copy into id and the narrowing of the length.
    if (member.empty() || member.size() > 16) return;
    Entry fresh{};
    std::memcpy(fresh.id, member.data(), member.size());
    fresh.len = static_cast<std::uint8_t>(member.size());
    fresh.ms = ms;
    if (auto it = table_.find(channel); it != table_.end()) {
        auto& list = it->second;
        for (Entry& e : list) {
            if (e.len == fresh.len && std::memcmp(e.id, fresh.id, e.len) == 0) {
                // Reports may arrive out of order; an older one must not move the time back.
                e.ms = std::max(e.ms, ms);
                return;
            }
        }
        if (list.size() >= per_channel_) {
            // A full channel replaces its longest-unseen member.
            *std::min_element(list.begin(), list.end(),
                              [](const Entry& a, const Entry& b) { return a.ms < b.ms; }) = fresh;
            return;
        }
    }
    if (total_ >= cap_) {
        shed();
        if (total_ >= cap_) return;
    }
    // Looked up afresh, because shed may have erased this channel's list.
    table_[channel].push_back(fresh);
    ++total_;
}

void Presence::shed() {
    // Forget the oldest tenth in all, so a full table costs one pass per many inserts.
    std::vector<std::int64_t> times;
    times.reserve(total_);
    for (const auto& [ch, list] : table_) {
        for (const Entry& e : list) times.push_back(e.ms);
    }
    if (times.empty()) return;
    std::size_t k = times.size() / 10;
    std::nth_element(times.begin(), times.begin() + k, times.end());
    // With 20 entries k is 2, so the third-oldest time sets the cutoff. The + 1 removes that entry
    // too, so at least one goes even when k is 0; entries with equal times go with it.
    sweep(times[k] + 1);
}

std::string Presence::answer(const std::string& channel) const {
    std::string out = "{\"online\":{";
    if (auto it = table_.find(channel); it != table_.end()) {
        bool first = true;
        for (const Entry& e : it->second) {
            if (!first) out += ',';
            first = false;
            out += '"';
            out.append(e.id, e.len);
            out += "\":";
            out += std::to_string(e.ms);
        }
    }
    out += "}}";
    return out;
}

void Presence::sweep(std::int64_t cutoff_ms) {
    for (auto it = table_.begin(); it != table_.end();) {
        auto& list = it->second;
        auto end = std::remove_if(list.begin(), list.end(),
                                  [&](const Entry& e) { return e.ms < cutoff_ms; });
        // Counted before the erase, which invalidates end. An entry exactly at the cutoff stays.
        total_ -= static_cast<std::size_t>(list.end() - end);
        list.erase(end, list.end());
        if (list.empty()) it = table_.erase(it);
        else ++it;
    }
}

}  // namespace relay
