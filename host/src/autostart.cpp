/*
 * Builds the text of a desktop entry and writes it to, or deletes it from, a path the caller
 * supplies. The file itself is the only state: autostartOn looks for it, and setAutostart creates
 * or unlinks it, so nothing is cached between calls. Both must therefore be given the same path to
 * agree.
 */
#include "autostart.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>

namespace lumora {

// Works in two passes: the first quotes the argument for the command line, the second escapes that
// result as an entry string. A dollar sign becomes \$ in the first pass and \\$ in the second,
// while a path such as /usr/bin/lumora passes through unchanged.
std::string execArgument(std::string_view arg) {
    // An empty argument is not plain, so it comes out as a pair of quotes and still holds its
    // place.
    bool plain = !arg.empty();
    for (unsigned char c : arg) {
        if (!(g_ascii_isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+'))
            plain = false;
    }
    std::string out;
    if (plain) {
        out = arg;
    } else {
        out = "\"";
        for (char c : arg) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    // The Exec value is itself a string value (where a backslash is escaped once more) and
    // field codes start with "%".
    std::string value;
    for (char c : out) {
        if (c == '\\') value += "\\\\";
        else if (c == '%') value += "%%";
        else if (c == '\n' || c == '\r') continue;
        else value += c;
    }
    return value;
}

std::string autostartEntry(std::string_view program, std::string_view appId) {
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Lumora\n";
    text += "Comment=Signals from your head of desk\n";
    text += "Exec=" + execArgument(program) + " " + kHiddenOption + "\n";
    text += "Icon=" + std::string(appId) + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

std::string autostartPath(const std::string& configDir, std::string_view appId) {
    return configDir + "/autostart/" + std::string(appId) + ".desktop";
}

bool autostartOn(const std::string& path) {
    return g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR);
}

std::string setAutostart(const std::string& path, bool on, std::string_view program,
                         std::string_view appId) {
    if (!on) {
        // A missing file means the start is already off, which counts as success.
        if (g_unlink(path.c_str()) != 0 && errno != ENOENT) {
            return "The start at log-in could not be turned off: " + std::string(g_strerror(errno));
        }
        return {};
    }
    gchar* dir = g_path_get_dirname(path.c_str());
    const int made = g_mkdir_with_parents(dir, 0700);
    // Saved at once, because g_free may change errno before the message is built.
    const int madeErr = errno;
    g_free(dir);
    if (made != 0) {
        return "The start at log-in could not be turned on: " + std::string(g_strerror(madeErr));
    }
    const std::string text = autostartEntry(program, appId);
    GError* err = nullptr;
    // The consistent mode replaces the file whole, so a failed write does not leave half an entry
    // behind.
    if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0644, &err)) {
        std::string why = "The start at log-in could not be turned on: ";
        why += err ? err->message : "unknown error";
        if (err) g_error_free(err);
        return why;
    }
    return {};
}

}  // namespace lumora
