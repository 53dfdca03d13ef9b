// Where a shared Redis is: --store redis://host:port/db.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace relay {

struct RedisAddress {
    std::string host;
    std::uint16_t port = 6379;
    int db = 0;

    // host:port/db, with an IPv6 host in brackets; holds no secret, so it may be shown.
    std::string text() const;
};

// redis://host[:port][/db]. A password in the address is refused: it would show in the process
// list; it is read from a file instead (--redis-password-file). `why` gets the reason on failure.
std::optional<RedisAddress> parse_redis_url(const std::string& url, std::string& why);

}  // namespace relay
