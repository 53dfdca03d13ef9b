#include "json_text.hpp"

#include <nlohmann/json.hpp>

namespace relay {

bool compact_object(std::string_view body, std::string& out) {
    std::size_t start = body.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || body[start] != '{') return false;
    // The parser takes a NUL byte for the end of input; it has no place in JSON text, and one
    // stored after an object would break every later answer on the channel.
    if (body.find('\0') != std::string_view::npos) return false;
    if (!nlohmann::json::accept(body.begin(), body.end())) return false;
    // One pass into a buffer sized up front; white space outside strings is left out.
    out.resize(body.size() - start);
    char* o = out.data();
    const char* p = body.data() + start;
    const char* const e = body.data() + body.size();
    while (p < e) {
        char c = *p++;
        if (c == '"') {
            *o++ = c;
            while (p < e) {
                char d = *p++;
                *o++ = d;
                if (d == '\\') {
                    if (p < e) *o++ = *p++;
                } else if (d == '"') {
                    break;
                }
            }
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            *o++ = c;
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return true;
}

std::string record_json(std::int64_t q, std::int64_t ts, std::string_view envelope) {
    std::string s;
    s.reserve(envelope.size() + 48);
    s += "{\"q\":";
    s += std::to_string(q);
    s += ",\"ts\":";
    s += std::to_string(ts);
    s += ",\"e\":";
    s += envelope;
    s += '}';
    return s;
}

}  // namespace relay
