/*
 * Sets GTK's default window icon, by theme name if the theme has it and otherwise from pixels
 * drawn at five sizes.
 */
#include "window_icon.hpp"

#include <gtk/gtk.h>

#include "app_icon.hpp"

namespace lumora {

void useAppIcon(const char* iconName) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (theme && gtk_icon_theme_has_icon(theme, iconName)) {
        gtk_window_set_default_icon_name(iconName);
        return;
    }
    GList* icons = nullptr;
    for (int size : {16, 32, 48, 64, 128}) {
        auto pixels = appIconPixels(size);
        GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
        // Rows are size * 4 bytes apart, as RGBA takes four bytes a pixel.
        icons = g_list_append(icons, gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                               size, size, size * 4));
        g_bytes_unref(bytes);
    }
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

}  // namespace lumora
