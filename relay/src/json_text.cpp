/*
 * Checks a posted envelope in one pass, copying it without its white space, and wraps an envelope
 * as a numbered record. check_envelope drives a Cursor over the body: what a helper accepts is
 * stepped over, and texts come back as views into the body, so nothing is decoded or copied until
 * it is appended to out. record_json pastes its envelope in unquoted, so that has to be valid JSON
 * already.
 */
#include "json_text.hpp"

namespace relay {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct Cursor {
    const char* p;
    const char* end;

    void skip() {
        while (p < end && blank(*p)) ++p;
    }
    // Leading white space stays consumed even on a mismatch; the mismatched character does not.
    bool eat(char c) {
        skip();
        if (p == end || *p != c) return false;
        ++p;
        return true;
    }
    // A string without escapes or control characters; out is the text between the quotes.
    bool plain_string(std::string_view& out) {
        if (!eat('"')) return false;
        const char* start = p;
        while (p < end && *p != '"') {
            // Refusing the backslash means the first quote met ends the string. Without the cast,
            // bytes from 0x80 up would be negative where char is signed and count as control
            // characters.
            if (*p == '\\' || static_cast<unsigned char>(*p) < 0x20) return false;
            ++p;
        }
        if (p == end) return false;
        out = std::string_view(start, static_cast<std::size_t>(p - start));
        ++p;
        return true;
    }
    // 1 to 255, no sign, fraction, exponent or leading zero.
    bool small_whole(std::string_view& out) {
        skip();
        const char* start = p;
        int value = 0;
        // Stops after four digits, so value cannot overflow; the fourth is read only so that 1000
        // fails the length test below.
        while (p < end && *p >= '0' && *p <= '9' && p - start < 4)
            value = value * 10 + (*p++ - '0');
        out = std::string_view(start, static_cast<std::size_t>(p - start));
        if (out.empty() || out.size() > 3 || out[0] == '0' || value > 255) return false;
        // A number runs to the next delimiter; "1.5", "1e2" or "12x" are not whole numbers here.
        return p == end || blank(*p) || *p == ',' || *p == '}';
    }
};

bool is_nonce(std::string_view s) {
    if (s.size() != 24) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool is_base64(std::string_view s) {
    if (s.empty() || s.size() % 4 != 0) return false;
    // The length test leaves at least four characters, so the last two can be read. "QQ==" gives
    // pad 2 and checks "QQ"; a third '=' falls in the checked part and is refused.
    std::size_t pad = 0;
    while (pad < 2 && s[s.size() - 1 - pad] == '=') ++pad;
    for (std::size_t i = 0; i < s.size() - pad; ++i) {
        char c = s[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/')) {
            return false;
        }
    }
    return true;
}

}  // namespace

// On false, out may hold part of an envelope.
bool check_envelope(std::string_view body, std::string& out) {
    Cursor cur{body.data(), body.data() + body.size()};
    if (!cur.eat('{')) return false;
    bool seen[3] = {false, false, false};
    out.clear();
    out.reserve(body.size());
    out += '{';
    // Three rounds without an unknown or repeated name can only have met all three members; a
    // fourth would fail at the closing brace.
    for (int i = 0; i < 3; ++i) {
        std::string_view key, value;
        if (i > 0 && !cur.eat(',')) return false;
        if (!cur.plain_string(key) || !cur.eat(':')) return false;
        const int k = key == "v" ? 0 : key == "n" ? 1 : key == "c" ? 2 : -1;
        if (k < 0 || seen[k]) return false;
        seen[k] = true;
        if (k == 0) {
            if (!cur.small_whole(value)) return false;
        } else {
            if (!cur.plain_string(value)) return false;
            if (k == 1 ? !is_nonce(value) : !is_base64(value)) return false;
        }
        if (i > 0) out += ',';
        out += '"';
        out += key;
        out += "\":";
        if (k != 0) out += '"';
        out += value;
        if (k != 0) out += '"';
    }
    if (!cur.eat('}')) return false;
    cur.skip();
    if (cur.p != cur.end) return false;
    out += '}';
    return true;
}

std::string record_json(std::int64_t q, std::int64_t ts, std::string_view envelope) {
    std::string s;
    // The fixed text takes 17 characters, which leaves 31 for the two numbers before the string
    // must grow.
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
