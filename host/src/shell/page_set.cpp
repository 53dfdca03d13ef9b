#include "page_set.hpp"

#include <array>
#include <string_view>
#include <utility>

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

void PageSet::serve(WebKitURISchemeRequest* request) const {
    const std::string path = appPath(webkit_uri_scheme_request_get_uri(request));
    GBytesPtr body = path.empty() ? nullptr : lookup(path);
    if (!body) {
        static constexpr char kMissing[] = "Not found";
        GBytesPtr text(g_bytes_new_static(kMissing, sizeof kMissing - 1));
        respond(request, text.get(), 404, "Not Found", "text/plain; charset=utf-8", csp_);
        return;
    }
    respond(request, body.get(), 200, "OK", contentType(path), csp_);
}

std::string hostResource(const char* name) {
    const std::string key = std::string(kHostPrefix) + name;
    GBytesPtr data(g_resources_lookup_data(key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!data) return {};
    gsize size = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(data.get(), &size));
    return std::string(p, size);
}

}  // namespace lumora
