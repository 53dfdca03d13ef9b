#include "redis_url.hpp"

#include <charconv>

namespace relay {

namespace {

// from_chars takes no leading space or plus sign and reports a value too big for T, so 65536 fails
// for a 16-bit port. The pointer check refuses trailing text such as 6379x.
template <typename T>
bool whole_number(const std::string& text, T& out) {
    if (text.empty()) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && p == text.data() + text.size();
}

bool plain_host(const std::string& h) {
    if (h.empty() || h.size() > 253) return false;
    for (char c : h) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool v6_host(const std::string& h) {
    if (h.empty() || h.size() > 45) return false;
    for (char c : h) {
        bool ok = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') ||
                  c == ':' || c == '.';
        if (!ok) return false;
    }
    return h.find(':') != std::string::npos;
}

}  // namespace

std::string RedisAddress::text() const {
    std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return h + ":" + std::to_string(port) + "/" + std::to_string(db);
}

std::optional<RedisAddress> parse_redis_url(const std::string& url, std::string& why) {
    const std::string scheme = "redis://";
    if (url.rfind(scheme, 0) != 0) {
        why = "the store must be sqlite or redis://host:port/db";
        return std::nullopt;
    }
    std::string rest = url.substr(scheme.size());
    std::string path;
    // Only the first slash splits, so 1/2 stays whole as the path and fails as a number.
    if (auto slash = rest.find('/'); slash != std::string::npos) {
        path = rest.substr(slash + 1);
        rest = rest.substr(0, slash);
    }
    // Tested before the host and port, or user:pw@host would be reported as a bad port.
    if (rest.find('@') != std::string::npos) {
        why = "a Redis password does not go in the address; use --redis-password-file";
        return std::nullopt;
    }
    RedisAddress a;
    std::string port;
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        if (close == std::string::npos) {
            why = "unclosed [ in the Redis address";
            return std::nullopt;
        }
        a.host = rest.substr(1, close - 1);
        std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                why = "bad Redis host";
                return std::nullopt;
            }
            port = after.substr(1);
            if (port.empty()) {
                why = "bad Redis port";
                return std::nullopt;
            }
        }
        if (!v6_host(a.host)) {
            why = "bad Redis host";
            return std::nullopt;
        }
    } else {
        // A second colon lands in the port: fe80::1 without brackets gives port ":1" and is
        // refused.
        auto colon = rest.find(':');
        a.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) {
                why = "bad Redis port";
                return std::nullopt;
            }
        }
        if (!plain_host(a.host)) {
            why = "bad Redis host";
            return std::nullopt;
        }
    }
    // An empty port here means no colon was given, since a bare colon was refused above.
    if (!port.empty() && (!whole_number(port, a.port) || a.port == 0)) {
        why = "bad Redis port";
        return std::nullopt;
    }
    if (!path.empty() && (!whole_number(path, a.db) || a.db < 0 || a.db > 1'000'000)) {
        why = "bad Redis database number";
        return std::nullopt;
    }
    return a;
}

}  // namespace relay
