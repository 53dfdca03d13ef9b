#pragma once
// C++ exceptions must not unwind through the C frames of GTK, GLib and WebKit. Every C callback
// runs its work through `guarded`, which logs what escaped, with the callback's name, and lets
// the main loop go on.
#include <glib.h>

#include <exception>
#include <utility>

namespace lumora {

// True when `work` ran through; false when it threw (logged).
template <class Work>
bool guarded(const char* where, Work&& work) noexcept {
    try {
        std::forward<Work>(work)();
        return true;
    } catch (const std::exception& e) {
        g_printerr("Lumora: %s failed: %s\n", where, e.what());
    } catch (...) {
        g_printerr("Lumora: %s failed\n", where);
    }
    return false;
}

}  // namespace lumora
