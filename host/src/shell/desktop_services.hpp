#pragma once
// The operating system's services the commands use: notifications, the confirm dialog, the save
// dialog and the default browser. Each answers on the main thread through its callback.
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../commands.hpp"

namespace lumora {

// Native notifications with no sound of their own, sent to the desktop's notification service
// (org.freedesktop.Notifications on the session bus) without ever waiting for it: a slow or hung
// service must not hold up the windows, the tray or other commands. The service's capabilities
// are asked once and kept until another process takes over the service's name.
class Notifier {
  public:
    // `appName` goes with every notification, `desktopEntry` (the application id) as its hint.
    Notifier(std::string appName, std::string desktopEntry);
    // Calls still waiting are cancelled and their answers dropped, so exit never waits on them.
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // done() runs on the main thread once the service has answered: success, or its message.
    void show(const std::string& title, const std::string& body, std::function<void(Outcome)> done);
    // The same with a tag (a later one of the tag replaces it, never a second bubble), urgency
    // and actions, offered only where the service has actions.
    void show(const std::string& title, const std::string& body, const NoticeOptions& options,
              std::function<void(Outcome)> done);
    // Closes the tag's notification (once its Notify is answered, when one is in flight).
    void close(const std::string& tag);
    // Called with a tag and an action key when a person picks an action of its notification.
    void onAction(std::function<void(const std::string& tag, const std::string& action)> fn);

    // What the calls still out share with the notifier; they drop their answers once it is gone.
    struct Core;

  private:
    std::shared_ptr<Core> core_;
};

// The modal warning dialog titled "Lumora" with its two buttons (OK and Cancel unless the page
// named them); done(true) for the OK button only.
void askUser(GtkWindow* parent, const std::string& text, const AskButtons& buttons,
             std::function<void(bool)> done);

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
