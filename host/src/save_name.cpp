#include "save_name.hpp"

namespace lumora {

std::string cleanSaveName(std::string_view name) {
    std::string out;
    for (char ch : name) {
        if (out.size() == 100) break;
        const auto c = static_cast<unsigned char>(ch);
        // Bytes of multi-byte UTF-8 sequences are all >= 0x80, so a non-ASCII character drops
        // out whole.
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (keep) out += ch;
    }
    if (out.empty() || out.front() == '.') out.insert(0, "lumora");
    return out;
}

unsigned savedFileMode(std::optional<unsigned> replaced) {
    constexpr unsigned kPrivate = 0600;
    return replaced ? (*replaced & kPrivate) : kPrivate;
}

}  // namespace lumora
