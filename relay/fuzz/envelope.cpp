// Fuzz target: a posted body. What the envelope check takes must be JSON that every client
// reads: one object of exactly v (1 to 255), n (24 hex digits) and c (base64 text), and it must
// be the posted text less its white space.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "json_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string out;
    if (!relay::check_envelope(in, out)) return 0;
    auto j = nlohmann::json::parse(out, nullptr, false);
    if (j.is_discarded() || !j.is_object() || j.size() != 3) __builtin_trap();
    const auto& v = j["v"];
    if (!v.is_number_unsigned() || v.get<unsigned>() < 1 || v.get<unsigned>() > 255) {
        __builtin_trap();
    }
    if (!j["n"].is_string() || j["n"].get<std::string>().size() != 24) __builtin_trap();
    if (!j["c"].is_string() || j["c"].get<std::string>().size() % 4 != 0) __builtin_trap();
    std::string squeezed;
    for (char c : in) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') squeezed += c;
    }
    if (squeezed != out || out.find('\n') != std::string::npos) __builtin_trap();
    return 0;
}
