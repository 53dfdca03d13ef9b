// What a request asks for, read from its method, path and query. Pure, so it is tested alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace relay {

enum class Route { bad, preflight, post, records, stream, presence };

struct Request {
    Route route = Route::bad;
    std::string channel;  // 32 lower-case hex digits
    std::int64_t after = 0;
    std::string member;   // lower-case hex, at most 16 digits, may be empty
    const char* why = "";  // short reason for a bad request, safe to show
};

// method: the HTTP method text; target: path and query as sent.
Request classify(std::string_view method, std::string_view target, std::string_view base);

bool is_channel(std::string_view s);
// A non-negative decimal integer; values past the int64 range are clamped (they name no record).
bool parse_after(std::string_view s, std::int64_t& out);
// Lower-cases into out.
bool parse_member(std::string_view s, std::string& out);
// Percent-decoding of one query component; false on a broken escape.
bool url_decode(std::string_view in, std::string& out);

}  // namespace relay
