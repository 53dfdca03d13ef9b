// The checks on MIDI messages between page and controller, and the port list the page sees as
// controllers come and go.
#include <gtest/gtest.h>

#include "midi_message.hpp"
#include "midi_ports.hpp"

namespace lumora {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MidiMessage, WholeMessagesPassAndEverythingElseIsRefusedWithItsReason) {
    const struct {
        Bytes bytes;
        const char* error;  // "" when it passes
    } cases[] = {
        {{0x90, 36, 127}, ""},  // a pad light
        {{0x9F, 127, 0}, ""},   // note on, channel 16, velocity 0
        {{0xB0, 7, 64}, ""},    // control change
        {{0xC3, 5}, ""},        // program change
        {{0xD0, 1}, ""},        // channel pressure
        {{0xE0, 0, 64}, ""},    // pitch bend
        {{0xF2, 1, 2}, ""},     // song position
        {{0xF3, 9}, ""},        // song select
        {{0xF6}, ""},           // tune request
        {{0xFA}, ""},           // start
        {{}, "A MIDI message is 1 to 3 bytes."},
        {{0x90, 36, 127, 0}, "A MIDI message is 1 to 3 bytes."},
        {{36, 127}, "A MIDI message starts with a status byte."},
        {{0xF0, 0x7E, 0xF7}, "System-exclusive messages are not sent."},
        {{0xF7}, "System-exclusive messages are not sent."},
        {{0x90, 0x90, 1}, "A MIDI data byte is below 128."},  // a status where data belongs
        {{0xB0, 7, 0xF8}, "A MIDI data byte is below 128."},
        {{0x90, 36}, "A MIDI message with status 0x90 is 3 bytes."},
        {{0xC0, 1, 2}, "A MIDI message with status 0xC0 is 2 bytes."},
        {{0xF8, 1}, "A MIDI message with status 0xF8 is 1 byte."},
        {{0xF4}, "0xF4 is not a MIDI status."},
        {{0xFD}, "0xFD is not a MIDI status."},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (auto b : c.bytes) shown += std::to_string(b) + " ";
        EXPECT_EQ(midiMessageError(c.bytes), c.error) << shown;
        EXPECT_EQ(midiMessagePasses(c.bytes), std::string(c.error).empty()) << shown;
    }
}

TEST(MidiPorts, DeviceNamesLeaveOutTheNumbersThatChangeOnReplugging) {
    EXPECT_EQ(alsaDevice("nanoKONTROL2:nanoKONTROL2 MIDI 1 20:0"), "nanoKONTROL2");
    EXPECT_EQ(alsaDevice("Launchpad Mini:Launchpad Mini MIDI 1 24:0"), "Launchpad Mini");
    EXPECT_EQ(alsaDevice(":port 20:0"), "Controller");
    EXPECT_EQ(alsaDevice("Box\x07:out 20:0"), "Box");
    EXPECT_EQ(jackDevice("Test Pad:out"), "Test Pad");
    EXPECT_EQ(jackDevice("nocolon"), "nocolon");
    EXPECT_EQ(jackDevice("Test Pad-01:out"), "Test Pad");
    EXPECT_EQ(jackDevice("Test Pad-1:out"), "Test Pad-1");
    EXPECT_EQ(jackDevice("-01:out"), "-01");

    EXPECT_TRUE(ownClient("Lumora", "Lumora"));
    EXPECT_TRUE(ownClient("Lumora-01", "Lumora"));
    EXPECT_FALSE(ownClient("Lumora Pad", "Lumora"));
    EXPECT_FALSE(ownClient("Lumora-x", "Lumora"));
    EXPECT_FALSE(ownClient("nanoKONTROL2", "Lumora"));
}

std::vector<std::string> names(const std::vector<MidiPort>& ports) {
    std::vector<std::string> out;
    for (const auto& p : ports) out.push_back(p.id + "=" + p.name);
    return out;
}

using Names = std::vector<std::string>;

TEST(MidiPorts, PortsKeepTheirNamesAndSameNamedDevicesAreToldApart) {
    std::uint64_t next = 1;
    // Two boxes of one name and a pad.
    auto a = updatePorts(
        {}, {{"alsa\nBox:1 20:0", "Box"}, {"alsa\nBox:1 21:0", "Box"}, {"jack\nPad:out", "Pad"}},
        "in", next);
    EXPECT_EQ(names(a.ports), (Names{"in1=Box", "in2=Box 2", "in3=Pad"}));
    EXPECT_EQ(a.added.size(), 3u);
    EXPECT_TRUE(a.removed.empty());

    // Listed again unchanged (one of them twice): nothing changes.
    auto same = updatePorts(a.ports,
                            {{"jack\nPad:out", "Pad"},
                             {"alsa\nBox:1 21:0", "Box"},
                             {"alsa\nBox:1 20:0", "Box"},
                             {"jack\nPad:out", "Pad"}},
                            "in", next);
    EXPECT_FALSE(same.changed());
    EXPECT_EQ(names(same.ports), names(a.ports));

    // The first box is unplugged: the second keeps "Box 2".
    auto b =
        updatePorts(a.ports, {{"alsa\nBox:1 21:0", "Box"}, {"jack\nPad:out", "Pad"}}, "in", next);
    EXPECT_EQ(names(b.removed), (Names{"in1=Box"}));
    EXPECT_EQ(names(b.ports), (Names{"in2=Box 2", "in3=Pad"}));

    // Plugged in again under a new client number: the name it had, a new id.
    auto c = updatePorts(
        b.ports,
        {{"alsa\nBox:1 21:0", "Box"}, {"jack\nPad:out", "Pad"}, {"alsa\nBox:1 28:0", "Box"}}, "in",
        next);
    EXPECT_EQ(names(c.added), (Names{"in4=Box"}));
    EXPECT_EQ(names(c.ports), (Names{"in2=Box 2", "in3=Pad", "in4=Box"}));

    // A third of the name takes the lowest free suffix; a device named like a suffix is not
    // taken for one.
    auto d = updatePorts(c.ports,
                         {{"alsa\nBox:1 21:0", "Box"},
                          {"jack\nPad:out", "Pad"},
                          {"alsa\nBox:1 28:0", "Box"},
                          {"alsa\nBox 3:x 30:0", "Box 3"},
                          {"alsa\nBox:1 31:0", "Box"},
                          {"jack\n:out", ""}},
                         "in", next);
    EXPECT_EQ(names(d.added), (Names{"in5=Box 3", "in6=Box 4", "in7=Controller"}));

    // Everything unplugged.
    auto e = updatePorts(d.ports, {}, "in", next);
    EXPECT_TRUE(e.ports.empty());
    EXPECT_EQ(e.removed.size(), 6u);
}

}  // namespace
}  // namespace lumora
