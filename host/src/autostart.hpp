#pragma once
// "Start Lumora when I log in": an XDG autostart entry in the user's config folder, written or
// removed by the host. The entry starts the app hidden to the tray (where there is one).
#include <string>
#include <string_view>

namespace lumora {

inline constexpr const char* kHiddenOption = "--hidden";

// The entry's text for the program at `program` (an absolute path).
std::string autostartEntry(std::string_view program, std::string_view appId);

// One argument of an Exec line, quoted and escaped as desktop entries read it.
std::string execArgument(std::string_view arg);

// `configDir`/autostart/`appId`.desktop
std::string autostartPath(const std::string& configDir, std::string_view appId);

// Whether the entry is there.
bool autostartOn(const std::string& path);

// Writes (on) or removes (off) the entry; an empty text on success, else the reason.
std::string setAutostart(const std::string& path, bool on, std::string_view program,
                         std::string_view appId);

}  // namespace lumora
