#pragma once
// The host's MIDI: RtMidi over the ALSA sequencer and JACK, started when the page first asks.
// One worker thread owns every RtMidi object (listing the ports each second, opening and closing
// them, sending); messages from controllers arrive on the back ends' own threads and reach the
// main thread in the order they came. The host never starts a JACK server.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "midi_ports.hpp"

namespace lumora {

struct MidiPortList {
    std::vector<MidiPort> inputs;
    std::vector<MidiPort> outputs;
};

struct MidiInMessage {
    std::string port;  // the input port's id
    std::vector<std::uint8_t> data;
    double time = 0;  // when it arrived: epoch milliseconds
};

class MidiHub {
  public:
    // Both run on the main thread.
    struct Events {
        std::function<void(const MidiPortList&)> ports;  // a port was plugged in or out
        std::function<void(std::vector<MidiInMessage>)> messages;
    };

    explicit MidiHub(Events events);
    // Closes every port; answers still on their way to the main thread are dropped.
    ~MidiHub();
    MidiHub(const MidiHub&) = delete;
    MidiHub& operator=(const MidiHub&) = delete;

    // Starts the back ends not running yet; done(ports) on the main thread, or done(nothing)
    // when neither the ALSA sequencer nor a JACK server is there.
    void open(std::function<void(std::optional<MidiPortList>)> done);

    // Sends one message to the output port of that name; done("") or a sentence.
    void send(std::string port, std::vector<std::uint8_t> bytes,
              std::function<void(std::string error)> done);

    struct Core;

  private:
    std::shared_ptr<Core> core_;
};

}  // namespace lumora
