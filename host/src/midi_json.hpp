#pragma once
// The MIDI ports and messages as the page receives them.
#include <vector>

#include "commands.hpp"
#include "midi_hub.hpp"

namespace lumora {

// {"inputs": [{"id", "name"}...], "outputs": [...]}
Json midiPortsJson(const MidiPortList& ports);

// [{"port": id, "data": [bytes], "time": epoch ms}...] in arrival order.
Json midiMessagesJson(const std::vector<MidiInMessage>& messages);

}  // namespace lumora
