#pragma once
// Text handling by Unicode code points, as the host commands count characters.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

// True for U+0000-U+001F and U+007F-U+009F.
bool isControl(char32_t c);

// Removes every control character and keeps at most `limit` code points. Malformed UTF-8 is
// read as U+FFFD so the result is always valid UTF-8.
std::string cleanText(std::string_view utf8, std::size_t limit);

// Keeps at most `limit` code points, changing nothing else (malformed UTF-8 as above).
std::string firstCodePoints(std::string_view utf8, std::size_t limit);

// A notification body as the service must be sent it: a service that reads markup in bodies
// ("body-markup" among its capabilities) gets &, < and > escaped, so the text shows as written.
std::string notificationBody(std::string_view body, const std::vector<std::string>& capabilities);

}  // namespace lumora
