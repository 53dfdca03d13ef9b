#include "midi_ports.hpp"

#include <algorithm>
#include <set>

#include "text.hpp"

namespace lumora {
namespace {

// Device names reach the page as port names: no control characters, a sensible length.
std::string deviceName(std::string_view raw) {
    std::string name = cleanText(raw, 100);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    return name.empty() ? kUnnamedDevice : name;
}

bool digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string alsaDevice(std::string_view full) {
    // RtMidi appends " client:port" in numbers; the client name is what comes before the first
    // colon of the rest.
    const auto space = full.rfind(' ');
    if (space != std::string_view::npos) {
        const auto tail = full.substr(space + 1);
        const auto colon = tail.find(':');
        if (colon != std::string_view::npos && digits(tail.substr(0, colon)) &&
            digits(tail.substr(colon + 1))) {
            full = full.substr(0, space);
        }
    }
    return deviceName(full.substr(0, full.find(':')));
}

std::string jackDevice(std::string_view full) {
    std::string_view client = full.substr(0, full.find(':'));
    // JACK names a second client of a taken name "Box-01": the same device name, told apart by
    // this list's own suffix instead.
    const auto n = client.size();
    if (n > 3 && client[n - 3] == '-' && digits(client.substr(n - 2))) client.remove_suffix(3);
    return deviceName(client);
}

bool ownClient(std::string_view device, std::string_view ownName) {
    if (device.substr(0, ownName.size()) != ownName) return false;
    const auto rest = device.substr(ownName.size());
    return rest.empty() || (rest.size() > 1 && rest[0] == '-' && digits(rest.substr(1)));
}

PortChange updatePorts(const std::vector<MidiPort>& was, const std::vector<FoundPort>& now,
                       std::string_view prefix, std::uint64_t& nextId) {
    std::set<std::string> listed;
    for (const auto& f : now) listed.insert(f.key);

    PortChange out;
    std::set<std::string> keys, names;
    for (const auto& p : was) {
        if (listed.count(p.key)) {
            out.ports.push_back(p);
            keys.insert(p.key);
            names.insert(p.name);
        } else {
            out.removed.push_back(p);
        }
    }
    for (const auto& f : now) {
        if (!keys.insert(f.key).second) continue;
        const std::string base = f.device.empty() ? kUnnamedDevice : f.device;
        std::string name = base;
        for (int n = 2; names.count(name); ++n) name = base + " " + std::to_string(n);
        names.insert(name);
        MidiPort p{f.key, std::string(prefix) + std::to_string(nextId++), name};
        out.ports.push_back(p);
        out.added.push_back(std::move(p));
    }
    return out;
}

}  // namespace lumora
