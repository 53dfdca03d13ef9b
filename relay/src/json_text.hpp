// Envelope text handling. Envelopes are stored and sent as text, never re-serialised, so what a
// client gets back is what was posted (less the white space between tokens).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace relay {

// True when body is an envelope of the shape the app writes: one JSON object with exactly the
// members v (a whole number from 1 to 255), n (24 lower-case hex digits) and c (base64 with its
// padding, not empty), in any order, each once, their texts without escapes, white space only
// between tokens. Anything else (other members, nesting, long or odd values) is refused, so every
// stored record is one that every client reads. out gets the envelope without the white space,
// members in the order posted; it is plain ASCII on one line.
bool check_envelope(std::string_view body, std::string& out);

// {"q":..,"ts":..,"e":<envelope>}
std::string record_json(std::int64_t q, std::int64_t ts, std::string_view envelope);

}  // namespace relay
