// Fuzz target: the store's log and index files as found on disk, damaged in any way. The first
// byte splits the input into an index part and a log part.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "store_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = std::min<std::size_t>(rest.size(), data[0] * 4);
    const std::string_view index = rest.substr(0, cut), log = rest.substr(cut);
    relay::LogScan l = relay::scan_log(log);
    relay::IndexScan i = relay::scan_index(index);
    if (l.replayed > 0 && !l.header_ok) __builtin_trap();
    if (static_cast<std::uint64_t>(l.replayed) * (24 + 512) > log.size()) __builtin_trap();
    if (i.ok && index.size() < 136) __builtin_trap();
    (void)relay::judge_log(!log.empty(), l, i);
    auto from = [](std::string_view bytes) {
        return [bytes](std::uint64_t off, char* out, std::size_t n) -> std::size_t {
            if (off >= bytes.size()) return 0;
            const std::size_t k = std::min<std::uint64_t>(n, bytes.size() - off);
            std::memcpy(out, bytes.data() + off, k);
            return k;
        };
    };
    if (relay::pages_not_in_database(from(log), l, from(index), index.size()) > l.replayed)
        __builtin_trap();
    return 0;
}
