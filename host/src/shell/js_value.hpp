#pragma once
// Values the page posts, turned into JSON for the commands.
#include <jsc/jsc.h>

#include <optional>
#include <string>

#include "../commands.hpp"

namespace lumora {

// The JSON form of a posted value. Packed bytes and Uint8Arrays become binary values (oversized
// ones, and lists that long, the empty marker of kOversizeBytes); undefined gives nothing.
std::optional<Json> jsonOf(JSCValue* value);

// Text of a named property when it is a string, else nothing.
std::optional<std::string> stringProperty(JSCValue* object, const char* name);

// The JSON text of a value as the page's JSON.stringify would write it; "null" for undefined.
std::optional<std::string> jsonText(JSCValue* value);

}  // namespace lumora
