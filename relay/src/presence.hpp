// Who asked for presence on a channel, and when. Kept in memory only: presence is about the last
// minutes, so losing it in a restart costs one refresh. Bounded per channel and in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace relay {

class Presence {
public:
    Presence(std::size_t per_channel, std::size_t total);

    // member: lower-case hex, 1 to 16 digits.
    void seen(const std::string& channel, const std::string& member, std::int64_t ms);
    // {"online":{"<member>":<ms>,...}}
    std::string answer(const std::string& channel) const;
    // Drops entries last seen before cutoff_ms.
    void sweep(std::int64_t cutoff_ms);
    std::size_t size() const { return total_; }

private:
    struct Entry {
        char id[16];
        std::uint8_t len;
        std::int64_t ms;
    };
    void shed();

    std::size_t per_channel_, cap_;
    std::size_t total_ = 0;
    std::unordered_map<std::string, std::vector<Entry>> table_;
};

}  // namespace relay
