#pragma once
// The main window's page address, kept in the data folder on every change so that the next
// start (after a quit or a crash) opens the view that was open: a trader's screen or a head's
// console comes back by itself. Only the app's own desk page with a plain fragment is kept.
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

// The page path to open ("/index.html#head=..."), or nothing when `uri` is no address of the
// desk page this app would keep.
std::optional<std::string> keptPage(std::string_view uri);

// The page to open at start from the file in `dataDir`: "/index.html" when there is none or it
// holds anything else.
std::string pageToReopen(const std::string& dataDir);

// Writes the address when it is one to keep (replacing the file whole, owner-only: a trader's
// fragment holds the desk code). False when it was not kept.
bool keepPage(const std::string& dataDir, std::string_view uri);

}  // namespace lumora
