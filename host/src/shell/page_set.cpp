/*
 * Answers page requests from resources compiled into the program, sending the current policy with
 * each answer. serve() turns the request's address into a path, tries the texts in replaced_
 * first, then the compiled resources, and ends with a 404. useRelay() and allowConnect() edit
 * replaced_ and csp_, which serve() reads anew for each request, so a change reaches only the
 * responses made after it.
 */
#include "page_set.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "../page_policy.hpp"
#include "gobject.hpp"

namespace lumora {
namespace {

constexpr const char* kPagePrefix = "/com/tarvel/lumora/page";
constexpr const char* kHostPrefix = "/com/tarvel/lumora/host/";

const char* contentType(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, const char*>, 12> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".wav", "audio/wav"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    for (const auto& [ext, type] : kTypes) {
        if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
    }
    return "application/octet-stream";
}

// Gives null when nothing is stored under the path, which callers must check. A path with two dots
// in a row is refused, even inside a file name such as /a..b.js.
GBytesPtr lookup(const std::string& path) {
    if (path.find("..") != std::string::npos) return nullptr;
    const std::string key = std::string(kPagePrefix) + path;
    return GBytesPtr(g_resources_lookup_data(key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
}

void respond(WebKitURISchemeRequest* request, GBytes* body, guint status, const char* reason,
             const char* type, const std::string& csp) {
    auto stream = adopt(g_memory_input_stream_new_from_bytes(body));
    auto response = adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
    webkit_uri_scheme_response_set_status(response.get(), status, reason);
    webkit_uri_scheme_response_set_content_type(response.get(), type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type);
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

std::string PageSet::check() const {
    for (const char* page : {"/index.html", "/orb.html"}) {
        if (!lookup(page)) return std::string("the page set has no ") + (page + 1);
    }
    return {};
}

std::string PageSet::useRelay(const std::string& relayUrl) {
    GError* error = nullptr;
    GUri* uri = g_uri_parse(relayUrl.c_str(), G_URI_FLAGS_NONE, &error);
    if (!uri) {
        std::string text = "the test relay URL is not a URL: ";
        text += error ? error->message : relayUrl;
        if (error) g_error_free(error);
        return text;
    }
    const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
    const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    const int port = g_uri_get_port(uri);
    g_uri_unref(uri);
    if (scheme != "http" || port <= 0 ||
        (host != "127.0.0.1" && host != "localhost" && host != "::1")) {
        return "the test relay URL must be http on a loopback address with a port: " + relayUrl;
    }
    const std::string origin =
        scheme + "://" + (host == "::1" ? "[::1]" : host) + ":" + std::to_string(port);

    // Each call starts from the compiled file, so a second relay replaces the first one's line,
    // while the first origin stays in the policy.
    GBytesPtr config = lookup("/desktop/config.js");
    if (!config) return "the page set has no desktop/config.js";
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(config.get(), &size));
    // The bytes need not end in a NUL, hence the size. dump() below quotes and escapes the URL
    // into a JavaScript string literal; its replace mode substitutes invalid UTF-8 where the
    // default would throw.
    std::string text(data, size);
    // The page's own setting runs first; this line, run last, wins.
    text +=
        "\nglobalThis.TARVEL_RELAY = " +
        nlohmann::json(relayUrl).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
        ";\n";
    replaced_["/desktop/config.js"] = std::move(text);

    if (csp_.find("connect-src ") == std::string::npos) return "the policy has no connect-src";
    allowConnect(origin);
    return {};
}

namespace {

// The sources of the policy's connect-src, in order.
std::vector<std::string> connectSources(const std::string& csp, std::size_t& at, std::size_t& end) {
    // Sets at to the directive's offset, or to npos when there is none, and then end is left as it
    // was. Otherwise end is where the list stops: for "connect-src a b; img-src c", at is 0, end
    // is 15 (the semicolon) and the result is a and b.
    static const std::string directive = "connect-src ";
    at = csp.find(directive);
    std::vector<std::string> out;
    if (at == std::string::npos) return out;
    end = csp.find(';', at);
    if (end == std::string::npos) end = csp.size();
    std::string_view list(csp.data() + at + directive.size(), end - at - directive.size());
    while (!list.empty()) {
        const auto space = list.find(' ');
        if (space != 0) out.emplace_back(list.substr(0, space));
        if (space == std::string_view::npos) break;
        list.remove_prefix(space + 1);
    }
    return out;
}

}  // namespace

void PageSet::allowConnect(const std::string& origin) {
    if (connects(origin)) return;
    std::size_t at = 0, end = 0;
    connectSources(csp_, at, end);
    if (at == std::string::npos) return;
    // The new source goes in before the semicolon, so it joins this directive and not the next:
    // "connect-src a; img-src c" becomes "connect-src a b; img-src c".
    csp_.insert(end, " " + origin);
}

// Compares whole sources as text, so a wildcard that would cover the origin does not count, and
// allowConnect() then adds the origin by itself.
bool PageSet::connects(const std::string& origin) const {
    std::size_t at = 0, end = 0;
    const auto sources = connectSources(csp_, at, end);
    return std::find(sources.begin(), sources.end(), origin) != sources.end();
}

void PageSet::serve(WebKitURISchemeRequest* request) const {
    const std::string path = appPath(webkit_uri_scheme_request_get_uri(request));
    if (const auto it = replaced_.find(path); it != replaced_.end()) {
        // g_bytes_new copies the text, so a later useRelay() cannot change a response still being
        // read.
        GBytesPtr text(g_bytes_new(it->second.data(), it->second.size()));
        respond(request, text.get(), 200, "OK", contentType(path), csp_);
        return;
    }
    GBytesPtr body = path.empty() ? nullptr : lookup(path);
    if (!body) {
        // The array is static because g_bytes_new_static keeps the pointer without copying; the -
        // 1 leaves out the closing NUL.
        static constexpr char kMissing[] = "Not found";
        GBytesPtr text(g_bytes_new_static(kMissing, sizeof kMissing - 1));
        respond(request, text.get(), 404, "Not Found", "text/plain; charset=utf-8", csp_);
        return;
    }
    respond(request, body.get(), 200, "OK", contentType(path), csp_);
}

// A missing resource and an empty one both give an empty string, so the caller cannot tell them
// apart.
std::string hostResource(const char* name) {
    const std::string key = std::string(kHostPrefix) + name;
    GBytesPtr data(g_resources_lookup_data(key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!data) return {};
    gsize size = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(data.get(), &size));
    return std::string(p, size);
}

}  // namespace lumora
