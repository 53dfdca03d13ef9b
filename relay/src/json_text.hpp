// Envelope text handling. Envelopes are stored and sent as text, never re-serialised, so what a
// client gets back is what was posted (less the white space between tokens).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace relay {

// True when body is one JSON object (valid UTF-8, nothing after it). out gets it without the white
// space between tokens, so it holds no line break and fits in one event-stream data line.
bool compact_object(std::string_view body, std::string& out);

// {"q":..,"ts":..,"e":<envelope>}
std::string record_json(std::int64_t q, std::int64_t ts, std::string_view envelope);

}  // namespace relay
