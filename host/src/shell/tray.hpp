#pragma once
// The tray icon "desk" on libayatana-appindicator (StatusNotifierItem). The images are written as
// PNG files into a private folder, since indicator hosts take icons by name from a theme path.
#include <libayatana-appindicator/app-indicator.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "../commands.hpp"
#include "../tray_look.hpp"
#include "gobject.hpp"

namespace lumora {

class Tray {
  public:
    struct Actions {
        std::function<void()> showMain;
        std::function<void()> showOrb;
        std::function<void()> quit;
    };

    // What the tray shows now.
    struct Look {
        std::optional<Rgb> colour;  // none: the ring
        bool templateImage = true;
        std::string tooltip;
        std::optional<std::string> title;
        std::string iconName;
    };

    // Builds the menu and the icon with the start-up look; nothing and an error text on failure.
    static std::unique_ptr<Tray> create(const std::string& iconFolder, Actions actions,
                                        std::string& error);
    ~Tray();

    Outcome apply(std::optional<Rgb> colour, const std::string& tooltip,
                  const std::optional<std::string>& title, std::optional<char> digit = std::nullopt);

    // The page's relay link is lost: the next apply without a colour shows the offline ring.
    void setLinkLost(bool lost) { linkLost_ = lost; }

    const Look& look() const { return look_; }
    const std::string& iconFolder() const { return folder_; }

  private:
    Tray() = default;
    bool writeIcon(const std::string& name, std::optional<Rgb> colour, std::optional<char> digit,
                   std::string& error);
    static void onMenuItem(GtkMenuItem* item, gpointer self);

    std::string folder_;
    Actions actions_;
    Look look_;
    std::set<std::string> written_;
    bool linkLost_ = false;
    GObjectPtr<AppIndicator> indicator_;
    GtkWidget* menu_ = nullptr;  // a floating GTK widget, sunk and owned here
};

}  // namespace lumora
