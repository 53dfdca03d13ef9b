#include "js_value.hpp"

#include "../save_name.hpp"
#include "gobject.hpp"

namespace lumora {
namespace {

constexpr const char* kPackedBytes = "__lumoraBytes";

Json oversize() { return Json::binary({}, kOversizeBytes); }

std::optional<Json> parse(const std::string& text) {
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

// Long lists of byte values come packed (page_shell.js), so a list here is short or no byte list.
std::optional<Json> arrayJson(JSCValue* value) {
    auto length = adopt(jsc_value_object_get_property(value, "length"));
    const double n =
        length && jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : 0;
    if (n > static_cast<double>(kMaxSaveBytes)) return oversize();
    auto text = jsonText(value);
    if (!text) return std::nullopt;
    return parse(*text);
}

}  // namespace

std::optional<std::string> jsonText(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value)) return std::string("null");
    char* raw = jsc_value_to_json(value, 0);
    if (!raw) {
        // A cyclic or otherwise unserialisable value leaves an exception behind; clear it so the
        // next call on this context starts clean.
        jsc_context_clear_exception(jsc_value_get_context(value));
        return std::nullopt;
    }
    return takeString(raw);
}

std::optional<std::string> stringProperty(JSCValue* object, const char* name) {
    if (!object || !jsc_value_is_object(object)) return std::nullopt;
    auto v = adopt(jsc_value_object_get_property(object, name));
    if (!v || !jsc_value_is_string(v.get())) return std::nullopt;
    GBytesPtr raw(jsc_value_to_string_as_bytes(v.get()));
    gsize size = 0;
    const auto* data = raw ? static_cast<const char*>(g_bytes_get_data(raw.get(), &size)) : nullptr;
    return data ? std::string(data, size) : std::string();
}

std::optional<Json> jsonOf(JSCValue* value, int depth);

// Bytes packed by the page interface as a string of char codes 0-255; nothing when the string
// holds any other character.
std::optional<Json> packedBytes(JSCValue* text) {
    auto length = adopt(jsc_value_object_get_property(text, "length"));
    if (length && jsc_value_to_double(length.get()) > static_cast<double>(kMaxSaveBytes)) {
        return oversize();
    }
    // As bytes, not as a C string: a file is full of NUL characters.
    GBytesPtr raw(jsc_value_to_string_as_bytes(text));
    gsize rawSize = 0;
    const auto* rawData =
        raw ? static_cast<const char*>(g_bytes_get_data(raw.get(), &rawSize)) : nullptr;
    const std::string_view utf8(rawData ? rawData : "", rawData ? rawSize : 0);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            bytes.push_back(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            const auto next = static_cast<unsigned char>(utf8[++i]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            bytes.push_back(static_cast<std::uint8_t>(((c & 0x1F) << 6) | (next & 0x3F)));
        } else {
            return std::nullopt;
        }
    }
    return Json::binary(std::move(bytes));
}

std::optional<Json> jsonOf(JSCValue* value) { return jsonOf(value, 0); }

std::optional<Json> jsonOf(JSCValue* value, int depth) {
    if (!value || jsc_value_is_undefined(value)) return std::nullopt;
    if (jsc_value_is_typed_array(value)) {
        const auto type = jsc_value_typed_array_get_type(value);
        if (type == JSC_TYPED_ARRAY_UINT8 || type == JSC_TYPED_ARRAY_UINT8_CLAMPED) {
            gsize length = 0;
            const auto* data =
                static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(value, &length));
            if (length > kMaxSaveBytes) return oversize();
            return Json::binary(std::vector<std::uint8_t>(data, data + length));
        }
    }
    if (jsc_value_is_array(value)) return arrayJson(value);
    if (jsc_value_is_object(value) && !jsc_value_is_array(value)) {
        auto packed = adopt(jsc_value_object_get_property(value, kPackedBytes));
        if (packed && jsc_value_is_string(packed.get())) {
            auto bytes = packedBytes(packed.get());
            // Anything else under the key is not a byte list; the command's check says so.
            return bytes ? std::move(bytes) : Json(kPackedBytes);
        }
    }
    if (depth < 4 && jsc_value_is_object(value) && !jsc_value_is_function(value)) {
        // Objects are walked one level at a time so a byte list inside keeps its fast path.
        Json out = Json::object();
        char** names = jsc_value_object_enumerate_properties(value);
        bool ok = true;
        for (char** n = names; n && *n && ok; ++n) {
            auto member = adopt(jsc_value_object_get_property(value, *n));
            if (!member || jsc_value_is_undefined(member.get()) ||
                jsc_value_is_function(member.get()))
                continue;
            auto j = jsonOf(member.get(), depth + 1);
            if (!j)
                ok = false;
            else
                out[*n] = std::move(*j);
        }
        g_strfreev(names);
        if (!ok) return std::nullopt;
        return out;
    }
    auto text = jsonText(value);
    if (!text) return std::nullopt;
    return parse(*text);
}

}  // namespace lumora
