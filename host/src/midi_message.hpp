#pragma once
// Which MIDI messages pass between the page and a controller: whole channel, system-common and
// real-time messages of 1 to 3 bytes, never system-exclusive.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

inline constexpr const char* kMidiLengthError = "A MIDI message is 1 to 3 bytes.";

// Why a message from the page may not go to a controller, or empty when it may.
std::string midiMessageError(const std::vector<std::uint8_t>& bytes);

// Whether a message from a controller goes on to the page: the same rule, without the reason
// and without allocating (it runs on the back ends' threads, JACK's realtime one among them).
bool midiMessagePasses(const std::uint8_t* bytes, std::size_t size);
inline bool midiMessagePasses(const std::vector<std::uint8_t>& bytes) {
    return midiMessagePasses(bytes.data(), bytes.size());
}

}  // namespace lumora
