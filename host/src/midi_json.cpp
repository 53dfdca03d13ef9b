/*
 * Copies port lists and message batches field by field into JSON for the page, leaving out each
 * port's key.
 */
#include "midi_json.hpp"

namespace lumora {
namespace {

Json side(const std::vector<MidiPort>& ports) {
    // Starts as an array so that no ports still gives [].
    Json out = Json::array();
    for (const auto& p : ports) out.push_back({{"id", p.id}, {"name", p.name}});
    return out;
}

}  // namespace

Json midiPortsJson(const MidiPortList& ports) {
    return {{"inputs", side(ports.inputs)}, {"outputs", side(ports.outputs)}};
}

Json midiMessagesJson(const std::vector<MidiInMessage>& messages) {
    Json out = Json::array();
    for (const auto& m : messages) {
        Json data = Json::array();
        // Bytes go in as numbers: 0x90 0x3C 0x7F becomes [144, 60, 127].
        for (auto b : m.data) data.push_back(b);
        out.push_back({{"port", m.port}, {"data", std::move(data)}, {"time", m.time}});
    }
    return out;
}

}  // namespace lumora
