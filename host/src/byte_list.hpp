#pragma once
// Reads the JSON text of a list of byte values ("[1,2,255]") straight into bytes. Byte lists are
// how the page hands over files, and a general JSON tree of 50 million numbers would need
// gigabytes.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lumora {

// The bytes, or nothing when the text is not a list of whole numbers 0 to 255.
std::optional<std::vector<std::uint8_t>> parseByteList(std::string_view json);

}  // namespace lumora
