// What a request asks for, read from its method, path and query. Pure, so it is tested alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

enum class Route { bad, preflight, post, records, stream, presence };

struct Request {
    Route route = Route::bad;
    std::string channel;  // 32 lower-case hex digits
    std::int64_t after = 0;
    std::string member;   // lower-case hex, at most 16 digits, may be empty
    const char* why = "";  // short reason for a bad request, safe to show
};

// How a request's body is framed. Only a body of known length or plain chunked coding is read: a
// request whose framing another server on the way could read differently is refused and its
// connection closed, so no part of it is ever taken for the next request.
struct Framing {
    int status = 0;  // 0 when the framing is sound, else 400 or 501
    const char* why = "";
};
// version: 10 or 11; codings: every Transfer-Encoding field value, in order.
Framing check_framing(unsigned version, const std::vector<std::string_view>& codings,
                      bool has_content_length);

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
