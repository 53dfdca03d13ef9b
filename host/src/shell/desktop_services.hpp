#pragma once
// The operating system's services the commands use: notifications, the confirm dialog, the save
// dialog and the default browser. Each answers on the main thread through its callback.
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../commands.hpp"

namespace lumora {

// Registers the app with the notification service; an error text on failure.
std::string startNotifications(const char* appName);
void stopNotifications();

// A native notification with no sound and no action.
Outcome showNotification(const std::string& title, const std::string& body);

// The modal warning dialog titled "Lumora" with OK and Cancel; done(true) for OK only.
void askUser(GtkWindow* parent, const std::string& text, std::function<void(bool)> done);

// The platform's save dialog, suggesting `name`; done(path) when chosen, done(nothing) when
// cancelled, or an error text for a location that is no file path.
void chooseSavePath(GtkWindow* parent, const std::string& name,
                    std::function<void(std::optional<std::string> path, std::string error)> done);

// Writes the bytes to `path` on a worker thread, replacing any file there; done("") on success.
void writeFileInBackground(std::string path, std::vector<std::uint8_t> bytes,
                           std::function<void(std::string error)> done);

// Opens the address in the default browser; done("") or with the opener's message.
void openInBrowser(const std::string& url, std::function<void(std::string error)> done);

}  // namespace lumora
