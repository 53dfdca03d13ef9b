/*
 * Works out what a request asks for and whether the framing of its body is acceptable. classify
 * cuts the target into path and query, matches the path against the base, then checks the decoded
 * parameters and picks a route. The route starts as bad and is set only once the checks it depends
 * on have passed, so an early return needs to fill in just the reason. check_framing is
 * independent of this and judges only the version and the body headers.
 */
#include "request.hpp"

#include <limits>
#include <optional>

namespace relay {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct Query {
    std::optional<std::string> d, after, stream, m, online;
    bool broken = false;
};

Query read_query(std::string_view q) {
    Query out;
    while (!q.empty()) {
        auto amp = q.find('&');
        std::string_view pair = q.substr(0, amp);
        q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
        if (pair.empty()) continue;
        // A key without = counts as present with an empty value: a bare "after" is later refused,
        // while a bare "m" is an empty member.
        auto eq = pair.find('=');
        std::string key, value;
        // Decoding comes after splitting, so an encoded %26 or %3D stays part of the value. A bad
        // escape breaks the whole query, even under an unknown key.
        if (!url_decode(pair.substr(0, eq), key) ||
            (eq != std::string_view::npos && !url_decode(pair.substr(eq + 1), value))) {
            out.broken = true;
            return out;
        }
        std::optional<std::string>* slot = nullptr;
        if (key == "d") slot = &out.d;
        else if (key == "after") slot = &out.after;
        else if (key == "stream") slot = &out.stream;
        else if (key == "m") slot = &out.m;
        else if (key == "online") slot = &out.online;
        // The first value of a key counts; unknown keys (cache busters) are ignored.
        if (slot && !*slot) *slot = std::move(value);
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

Framing check_framing(unsigned version, const std::vector<std::string_view>& codings,
                      bool has_content_length) {
    if (codings.empty()) return {};
    if (version < 11) return {400, "Transfer-Encoding in an HTTP/1.0 request"};
    if (has_content_length) return {400, "both Transfer-Encoding and Content-Length"};
    // Two fields, or one list such as "gzip, chunked", get 501; case and surrounding blanks do not
    // matter.
    if (codings.size() != 1 || !iequals(trim(codings[0]), "chunked")) {
        return {501, "only the chunked transfer coding is supported"};
    }
    return {};
}

bool url_decode(std::string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            // Two characters must follow the percent sign: "%4" stops here, while "%41" gives 4 *
            // 16 + 1 = 65, the letter A.
            if (i + 2 >= in.size()) return false;
            int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (c == '+') {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return true;
}

bool is_channel(std::string_view s) {
    // Upper case is refused, not folded as in parse_member, so a channel has one spelling.
    if (s.size() != 32) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool parse_after(std::string_view s, std::int64_t& out) {
    if (s.empty()) return false;
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    std::int64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        int digit = c - '0';
        // The test runs before the multiplication because signed overflow is undefined. Once n
        // reaches max it stays there, and the loop goes on only to refuse a later non-digit.
        n = n > (max - digit) / 10 ? max : n * 10 + digit;
    }
    out = n;
    return true;
}

bool parse_member(std::string_view s, std::string& out) {
    // Empty input passes and gives an empty member. On a bad digit, out keeps the digits converted
    // so far, so use it only on true.
    if (s.size() > 16) return false;
    out.clear();
    for (char c : s) {
        int v = hex_value(c);
        if (v < 0) return false;
        out.push_back("0123456789abcdef"[v]);
    }
    return true;
}

Request classify(std::string_view method, std::string_view target, std::string_view base) {
    Request r;
    auto qpos = target.find('?');
    std::string_view path = target.substr(0, qpos);
    std::string_view query = qpos == std::string_view::npos ? std::string_view{} : target.substr(qpos + 1);
    if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
    // Forgives one trailing slash: with base /r, /r/ matches but /r// does not. The size test also
    // ensures back() has a character to read.
    if (path.size() == base.size() + 1 && path.back() == '/') path.remove_suffix(1);
    if (path != base) {
        r.why = "unknown path";
        return r;
    }
    // Answered before the query is read, so a preflight needs no valid channel.
    if (method == "OPTIONS") {
        r.route = Route::preflight;
        return r;
    }
    const bool get = method == "GET", post = method == "POST";
    if (!get && !post) {
        r.why = "unknown method";
        return r;
    }
    Query q = read_query(query);
    if (q.broken) {
        r.why = "broken query";
        return r;
    }
    if (!q.d || !is_channel(*q.d)) {
        r.why = "channel must be 32 lower-case hex digits";
        return r;
    }
    r.channel = *q.d;
    if (post) {
        r.route = Route::post;
        return r;
    }
    // Presence wins over stream when both are 1, and "after" is then not checked; any other value
    // of online falls through.
    if (q.online && *q.online == "1") {
        if (q.m && !parse_member(*q.m, r.member)) {
            r.why = "member must be hex of at most 16 digits";
            return r;
        }
        r.route = Route::presence;
        return r;
    }
    if (q.after && !parse_after(*q.after, r.after)) {
        r.why = "after must be a non-negative integer";
        return r;
    }
    r.route = q.stream && *q.stream == "1" ? Route::stream : Route::records;
    return r;
}

}  // namespace relay
