#pragma once
// The MIDI ports the page sees: each named after its device (the back end's client name), so a
// controller plugged in again, whose port numbers change, keeps the name its mapping is stored
// under; a second device of the same name is told apart by " 2", a third by " 3", and so on.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

// A port as a back end lists it: `key` tells it apart from every other port (back end and full
// name, numbers included), `device` is its client name.
struct FoundPort {
    std::string key;
    std::string device;
};

// A port as the page knows it.
struct MidiPort {
    std::string key;
    std::string id;
    std::string name;
};

struct PortChange {
    std::vector<MidiPort> ports;  // the ports now: those kept in their order, then the new ones
    std::vector<MidiPort> added;
    std::vector<MidiPort> removed;
    bool changed() const { return !added.empty() || !removed.empty(); }
};

// The name of a device without one.
inline constexpr const char* kUnnamedDevice = "Controller";

// The client name in an ALSA sequencer port's full text, "nanoKONTROL2:nanoKONTROL2 MIDI 1 20:0".
std::string alsaDevice(std::string_view full);
// The client name in a JACK port's full name, "nanoKONTROL2:out", without the "-01" JACK adds
// to a second client of the same name.
std::string jackDevice(std::string_view full);

// Whether a client is one of this program's own (JACK makes "Lumora-01" of a second "Lumora").
bool ownClient(std::string_view device, std::string_view ownName);

// The ports after a new listing: ports still listed keep their id and name; new ones get the
// next id (`prefix` and a number) and their device's name, with the lowest free suffix when a
// port listed now already goes by it. A key listed twice counts once.
PortChange updatePorts(const std::vector<MidiPort>& was, const std::vector<FoundPort>& now,
                       std::string_view prefix, std::uint64_t& nextId);

}  // namespace lumora
