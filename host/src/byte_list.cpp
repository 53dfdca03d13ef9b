/*
 * Reads the text in one pass with a single index and builds no tree. The first character that
 * breaks the form ends the parse with no value, so a caller never gets part of a list.
 */
#include "byte_list.hpp"

namespace lumora {
namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<std::vector<std::uint8_t>> parseByteList(std::string_view s) {
    std::size_t i = 0;
    auto skip = [&] {
        while (i < s.size() && space(s[i])) ++i;
    };
    skip();
    if (i >= s.size() || s[i] != '[') return std::nullopt;
    ++i;
    std::vector<std::uint8_t> out;
    // Each value needs at least one digit and one separator, so half the length is enough: "[1,2]"
    // has 5 characters and reserves 2.
    out.reserve(s.size() / 2);
    skip();
    // The empty list is taken here because the loop below demands a digit each time round, which
    // is also what refuses "[1,]".
    if (i < s.size() && s[i] == ']') {
        ++i;
        skip();
        return i == s.size() ? std::optional(std::move(out)) : std::nullopt;
    }
    while (true) {
        skip();
        unsigned value = 0;
        std::size_t digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            value = value * 10 + static_cast<unsigned>(s[i] - '0');
            ++i;
            // Stopping at the fourth digit keeps a long run of digits from overflowing value.
            if (++digits > 3) return std::nullopt;
        }
        // JSON forbids leading zeros; "07" is not a byte value.
        if (digits == 0 || value > 255 || (digits > 1 && s[i - digits] == '0')) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(value));
        skip();
        if (i >= s.size()) return std::nullopt;
        if (s[i] == ',') {
            ++i;
            continue;
        }
        if (s[i] != ']') return std::nullopt;
        ++i;
        break;
    }
    skip();
    if (i != s.size()) return std::nullopt;
    return out;
}

}  // namespace lumora
