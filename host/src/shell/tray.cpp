/*
 * Shows a status icon with a menu and changes its look on request. The indicator takes icons by
 * name from a folder, so writeIcon() must put the file there before the name is handed over;
 * written_ remembers the names already done. create() prepares the folder, the ring, the menu and
 * the indicator in that order, and apply() later changes icon, title and label and records them in
 * look_. Menu items reach the callbacks in actions_ through onMenuItem().
 */
#include "tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <cstdio>

#include "../tray_digit.hpp"
#include "../tray_offline.hpp"
#include "../tray_symbolic.hpp"
#include "guard.hpp"

namespace lumora {
namespace {

constexpr const char* kItemId = "lumora-entry";

// The name spells out what is drawn, which lets written_ skip repeats: red 255, green 128, blue 0
// with digit 3 gives lumora-dot-ff8000-3. Without a colour the digit is ignored.
std::string iconNameFor(std::optional<Rgb> colour, std::optional<char> digit = std::nullopt) {
    if (!colour) return kTrayRingSymbolic;
    char name[40];
    std::snprintf(name, sizeof name, "lumora-dot-%02x%02x%02x", colour->r, colour->g, colour->b);
    return digit ? std::string(name) + "-" + *digit : std::string(name);
}

}  // namespace

std::unique_ptr<Tray> Tray::create(const std::string& iconFolder, Actions actions,
                                   std::string& error) {
    std::unique_ptr<Tray> tray(new Tray());
    tray->folder_ = iconFolder;
    tray->actions_ = std::move(actions);
    if (g_mkdir_with_parents(iconFolder.c_str(), 0700) != 0) {
        error = "the tray icon folder " + iconFolder + " could not be made";
        return nullptr;
    }
    const std::string ring = iconNameFor(std::nullopt);
    if (!tray->writeIcon(ring, std::nullopt, std::nullopt, error)) return nullptr;

    tray->menu_ = gtk_menu_new();
    // A new menu has only a floating reference; sinking it makes it the tray's own, to be given
    // back in the destructor.
    g_object_ref_sink(tray->menu_);
    struct Entry {
        const char* id;
        const char* text;
    };
    for (const Entry& e : {Entry{"show", "Show Lumora"}, Entry{"orb", "Show the orb"},
                           Entry{nullptr, nullptr}, Entry{"quit", "Quit Lumora"}}) {
        GtkWidget* item =
            e.id ? gtk_menu_item_new_with_label(e.text) : gtk_separator_menu_item_new();
        if (e.id) {
            g_object_set_data_full(G_OBJECT(item), kItemId, g_strdup(e.id), g_free);
            // The handler gets the bare Tray pointer, which stays valid when the unique_ptr moves
            // to the caller; the destructor destroys the menu with its items before the Tray is
            // gone.
            g_signal_connect(item, "activate", G_CALLBACK(onMenuItem), tray.get());
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), item);
        gtk_widget_show(item);
    }

    tray->indicator_ = adopt(app_indicator_new_with_path(
        "desk", ring.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, iconFolder.c_str()));
    if (!tray->indicator_) {
        error = "the tray icon could not be made";
        return nullptr;
    }
    AppIndicator* ind = tray->indicator_.get();
    app_indicator_set_icon_full(ind, ring.c_str(), kTrayDefaultTip);
    app_indicator_set_title(ind, kTrayDefaultTip);
    app_indicator_set_menu(ind, GTK_MENU(tray->menu_));
    app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
    tray->look_ = Look{std::nullopt, true, kTrayDefaultTip, std::nullopt, ring};
    return tray;
}

Tray::~Tray() {
    if (menu_) {
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
}

bool Tray::writeIcon(const std::string& name, std::optional<Rgb> colour, std::optional<char> digit,
                     std::string& error) {
    // The set belongs to this Tray, so files left in the folder by an earlier run are written
    // again on first use.
    if (written_.count(name)) return true;
    if (name == kTrayRingSymbolic) {
        // The panel draws it in its own ink; the plain ring beside it is for hosts that only
        // take images.
        const std::string svg = ringSymbolicSvg();
        ErrorSlot err;
        if (!g_file_set_contents((folder_ + "/" + name + ".svg").c_str(), svg.data(),
                                 static_cast<gssize>(svg.size()), err.out())) {
            error = err.message();
            return false;
        }
        std::string ringError;
        // This name takes the image path below, with no colour. The symbolic name is recorded only
        // after both files are written, so a failure is tried again on the next call.
        if (!writeIcon("lumora-ring", std::nullopt, std::nullopt, ringError)) {
            error = ringError;
            return false;
        }
        written_.insert(name);
        return true;
    }
    auto pixels = name == kTrayOfflineIcon ? offlineIconPixels() : trayIconPixels(colour);
    if (colour && digit) drawTrayDigit(pixels, *colour, *digit);
    // The pixbuf does not copy its data, so it gets a heap copy that its destroy callback frees.
    // Each pixel takes 4 bytes, hence the row length of size times 4.
    auto* copy = static_cast<guchar*>(g_memdup2(pixels.data(), pixels.size()));
    auto pixbuf = adopt(gdk_pixbuf_new_from_data(
        copy, GDK_COLORSPACE_RGB, TRUE, 8, kTrayIconSize, kTrayIconSize, kTrayIconSize * 4,
        [](guchar* p, gpointer) { g_free(p); }, nullptr));
    const std::string path = folder_ + "/" + name + ".png";
    ErrorSlot err;
    if (!gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", err.out(), nullptr)) {
        error = err.message();
        return false;
    }
    written_.insert(name);
    return true;
}

Outcome Tray::apply(std::optional<Rgb> colour, const std::string& tooltip,
                    const std::optional<std::string>& title, std::optional<char> digit) {
    AppIndicator* ind = indicator_.get();
    // A colour wins over a lost link; the offline icon appears only without one. The file is
    // written first, so a failure leaves the indicator and look_ as they were.
    const std::string name = !colour && linkLost_ ? kTrayOfflineIcon : iconNameFor(colour, digit);
    std::string error;
    if (!writeIcon(name, colour, digit, error)) return Outcome::failure(error);
    app_indicator_set_icon_full(ind, name.c_str(), tooltip.c_str());
    look_.colour = colour;
    look_.iconName = name;
    // Indicator hosts have no template images; the ring is drawn black on transparent as it is.
    look_.templateImage = !colour && !linkLost_;
    // The StatusNotifierItem of this library has no tooltip of its own: hosts show the title
    // (and the icon's accessible text, set above) where a tooltip would be.
    app_indicator_set_title(ind, tooltip.c_str());
    look_.tooltip = tooltip;
    // An empty label shows no text; "99" is the widest text expected, from which the panel can
    // reserve room.
    app_indicator_set_label(ind, title ? title->c_str() : "", "99");
    look_.title = title;
    return Outcome::success();
}

void Tray::onMenuItem(GtkMenuItem* item, gpointer self) {
    auto* tray = static_cast<Tray*>(self);
    // A null id matches no entry, as g_strcmp0 accepts null, and an entry whose callback is unset
    // does nothing.
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemId));
    guarded("the tray menu", [&] {
        if (g_strcmp0(id, "show") == 0 && tray->actions_.showMain)
            tray->actions_.showMain();
        else if (g_strcmp0(id, "orb") == 0 && tray->actions_.showOrb)
            tray->actions_.showOrb();
        else if (g_strcmp0(id, "quit") == 0 && tray->actions_.quit)
            tray->actions_.quit();
    });
}

}  // namespace lumora
