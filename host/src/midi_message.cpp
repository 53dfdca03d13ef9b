#include "midi_message.hpp"

#include <cstdio>

namespace lumora {
namespace {

// The length a status byte's message has, or 0 when nothing may follow that status.
std::size_t lengthOf(std::uint8_t status) {
    switch (status & 0xF0) {
        case 0x80:  // note off
        case 0x90:  // note on
        case 0xA0:  // key pressure
        case 0xB0:  // control change
        case 0xE0:  // pitch bend
            return 3;
        case 0xC0:  // program change
        case 0xD0:  // channel pressure
            return 2;
        default:
            break;
    }
    switch (status) {
        case 0xF1:  // time code quarter frame
        case 0xF3:  // song select
            return 2;
        case 0xF2:  // song position
            return 3;
        case 0xF6:  // tune request
        case 0xF8:
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFE:
        case 0xFF:  // real-time messages
            return 1;
        default:
            return 0;  // system exclusive (F0, F7) and the undefined F4, F5, F9, FD
    }
}

std::string hex(std::uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

}  // namespace

std::string midiMessageError(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty() || bytes.size() > 3) return kMidiLengthError;
    const std::uint8_t status = bytes[0];
    if (status < 0x80) return "A MIDI message starts with a status byte.";
    if (status == 0xF0 || status == 0xF7) return "System-exclusive messages are not sent.";
    const std::size_t length = lengthOf(status);
    if (length == 0) return hex(status) + " is not a MIDI status.";
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        if (bytes[i] >= 0x80) return "A MIDI data byte is below 128.";
    }
    if (bytes.size() != length) {
        return "A MIDI message with status " + hex(status) + " is " + std::to_string(length) +
               (length == 1 ? " byte." : " bytes.");
    }
    return {};
}

bool midiMessagePasses(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0 || size > 3 || bytes[0] < 0x80 || lengthOf(bytes[0]) != size) return false;
    for (std::size_t i = 1; i < size; ++i) {
        if (bytes[i] >= 0x80) return false;
    }
    return true;
}

}  // namespace lumora
