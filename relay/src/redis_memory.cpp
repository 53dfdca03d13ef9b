/*
 * Finds two figures in the server's line-by-line INFO text and compares them with a given
 * fraction.
 */
#include "redis_memory.hpp"

#include <charconv>

namespace relay {

namespace {

bool field(std::string_view info, std::string_view name, std::uint64_t& out) {
    for (std::size_t at = 0; at < info.size();) {
        std::size_t end = info.find('\n', at);
        if (end == std::string_view::npos) end = info.size();
        std::string_view line = info.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The colon must follow the name at once, so "used_memory" does not match a
        // "used_memory_human:" line.
        if (line.size() <= name.size() || line.substr(0, name.size()) != name ||
            line[name.size()] != ':') {
            continue;
        }
        std::string_view v = line.substr(name.size() + 1);
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
        return ec == std::errc{} && p == v.data() + v.size();
    }
    return false;
}

}  // namespace

RedisMemory parse_memory_info(std::string_view info) {
    RedisMemory m;
    m.known = field(info, "used_memory", m.used) && field(info, "maxmemory", m.max);
    // One figure without the other is dropped, so `used` is not left standing alone.
    if (!m.known) m = {};
    return m;
}

bool above_high_water(const RedisMemory& m, double high_water) {
    // With a maximum of 1024 and a mark of 0.5, 512 used bytes already count as above.
    return m.known && m.max > 0 && static_cast<double>(m.used) >= high_water * static_cast<double>(m.max);
}

}  // namespace relay
