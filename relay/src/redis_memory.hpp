// How full a Redis is, read from its INFO memory answer, and whether new channels still fit.
#pragma once

#include <cstdint>
#include <string_view>

namespace relay {

struct RedisMemory {
    bool known = false;      // both figures were found
    std::uint64_t used = 0;  // used_memory, bytes
    std::uint64_t max = 0;   // maxmemory, bytes; 0 when the server has no bound
};

RedisMemory parse_memory_info(std::string_view info);

// True when the server has a bound and its use is at or above `high_water` (a fraction) of it.
bool above_high_water(const RedisMemory& m, double high_water);

}  // namespace relay
