// Fuzz target: a request as bytes from a client, read the way the relay reads it (Beast's parser
// with the relay's bounds), then its framing checked and its method, path and query classified.
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without it
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <string_view>
#include <vector>

#include "request.hpp"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    http::request_parser<http::string_body> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(64 * 1024);
    parser.eager(true);
    boost::system::error_code ec;
    std::size_t used = 0;
    while (used < in.size() && !parser.is_done()) {
        std::size_t n = parser.put(boost::asio::buffer(in.data() + used, in.size() - used), ec);
        if (ec == http::error::need_more) break;
        if (ec) return 0;
        used += n;
        if (n == 0) break;
    }
    if (!parser.is_header_done()) return 0;
    const auto& h = parser.get();
    std::vector<std::string_view> codings;
    for (auto [it, end] = h.equal_range(http::field::transfer_encoding); it != end; ++it) {
        codings.emplace_back(it->value().data(), it->value().size());
    }
    relay::Framing framing = relay::check_framing(
        h.version(), codings, h.count(http::field::content_length) > 0);
    if (framing.status != 0 && framing.status != 400 && framing.status != 501) __builtin_trap();
    relay::Request r = relay::classify(
        std::string_view(h.method_string().data(), h.method_string().size()),
        std::string_view(h.target().data(), h.target().size()), "/api/desk");
    if (r.route != relay::Route::bad && r.route != relay::Route::preflight &&
        !relay::is_channel(r.channel)) {
        __builtin_trap();
    }
    if (r.route == relay::Route::bad && *r.why == '\0') __builtin_trap();
    if (r.member.size() > 16 || r.after < 0) __builtin_trap();
    return 0;
}
