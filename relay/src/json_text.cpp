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
    out.clear();
    out.reserve(body.size());
    bool in_string = false, escaped = false;
    for (char c : body.substr(start)) {
        if (in_string) {
            out.push_back(c);
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
            out.push_back(c);
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            out.push_back(c);
        }
    }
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
