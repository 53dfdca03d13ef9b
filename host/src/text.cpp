/*
 * Decodes UTF-8 one code point at a time, filters or cuts the text and encodes it again. Both
 * public trimming functions run through keep(), which pairs next() with append(), so malformed
 * input leaves as U+FFFD; notificationBody works on bytes and stands apart.
 */
#include "text.hpp"

namespace lumora {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Reads one code point at `i` and moves `i` past it. Overlong forms, surrogates and values
// above U+10FFFF count as one malformed byte each.
char32_t next(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    // A sequence cut off by the end of the text gives one replacement for each leftover byte.
    if (i + len > s.size()) {
        ++i;
        return kReplacement;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80, so only C0 is consumed
    // and 80 is then read as malformed by itself.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += len;
    return cp;
}

void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string keep(std::string_view s, std::size_t limit, bool dropControls) {
    std::string out;
    out.reserve(s.size() < 4 * limit ? s.size() : 4 * limit);
    std::size_t kept = 0;
    std::size_t i = 0;
    while (i < s.size() && kept < limit) {
        const char32_t cp = next(s, i);
        // A dropped control character does not count towards the limit.
        if (dropControls && isControl(cp)) continue;
        append(out, cp);
        ++kept;
    }
    return out;
}

}  // namespace

bool isControl(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string cleanText(std::string_view utf8, std::size_t limit) { return keep(utf8, limit, true); }

std::string firstCodePoints(std::string_view utf8, std::size_t limit) {
    return keep(utf8, limit, false);
}

std::string notificationBody(std::string_view body, const std::vector<std::string>& capabilities) {
    bool markup = false;
    for (const auto& c : capabilities) markup = markup || c == "body-markup";
    // Without markup support the entities would show up literally, so the body goes out unchanged.
    if (!markup) return std::string(body);
    std::string out;
    out.reserve(body.size());
    for (char c : body) {
        // One pass over the input means that the ampersands it writes are not escaped again.
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

}  // namespace lumora
