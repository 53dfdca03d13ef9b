#include "js_value.hpp"

#include "../byte_list.hpp"
#include "../save_name.hpp"
#include "gobject.hpp"

namespace lumora {
namespace {

Json oversize() { return Json::binary({}, kOversizeBytes); }

std::optional<Json> parse(const std::string& text) {
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

std::optional<Json> arrayJson(JSCValue* value) {
    auto length = adopt(jsc_value_object_get_property(value, "length"));
    const double n = length && jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : 0;
    if (n > static_cast<double>(kMaxSaveBytes)) return oversize();
    auto text = jsonText(value);
    if (!text) return std::nullopt;
    if (auto bytes = parseByteList(*text)) return Json::binary(std::move(*bytes));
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
    return takeString(jsc_value_to_string(v.get()));
}

std::optional<Json> jsonOf(JSCValue* value, int depth);

std::optional<Json> jsonOf(JSCValue* value) { return jsonOf(value, 0); }

std::optional<Json> jsonOf(JSCValue* value, int depth) {
    if (!value || jsc_value_is_undefined(value)) return std::nullopt;
    if (jsc_value_is_typed_array(value)) {
        const auto type = jsc_value_typed_array_get_type(value);
        if (type == JSC_TYPED_ARRAY_UINT8 || type == JSC_TYPED_ARRAY_UINT8_CLAMPED) {
            gsize length = 0;
            const auto* data = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(value, &length));
            if (length > kMaxSaveBytes) return oversize();
            return Json::binary(std::vector<std::uint8_t>(data, data + length));
        }
    }
    if (jsc_value_is_array(value)) return arrayJson(value);
    if (depth < 4 && jsc_value_is_object(value) && !jsc_value_is_function(value)) {
        // Objects are walked one level at a time so a byte list inside keeps its fast path.
        Json out = Json::object();
        char** names = jsc_value_object_enumerate_properties(value);
        bool ok = true;
        for (char** n = names; n && *n && ok; ++n) {
            auto member = adopt(jsc_value_object_get_property(value, *n));
            if (!member || jsc_value_is_undefined(member.get()) || jsc_value_is_function(member.get())) continue;
            auto j = jsonOf(member.get(), depth + 1);
            if (!j) ok = false;
            else out[*n] = std::move(*j);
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
