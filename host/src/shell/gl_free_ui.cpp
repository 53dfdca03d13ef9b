#include "gl_free_ui.hpp"

#include <dlfcn.h>
#include <glib.h>

#include <optional>
#include <string>

namespace lumora {
namespace {

struct SavedVariable {
    const char* name;
    std::optional<std::string> value;
};

SavedVariable savedGdkGl{"GDK_GL", std::nullopt};
bool changed = false;

void save(SavedVariable& v) {
    const char* current = g_getenv(v.name);
    if (current) v.value = current;
}

void restore(const SavedVariable& v) {
    if (v.value) {
        g_setenv(v.name, v.value->c_str(), TRUE);
    } else {
        g_unsetenv(v.name);
    }
}

// libglvnd reads its list of EGL vendors once, on the first EGL call. Making that call here with
// an empty list leaves this process without any EGL driver; the variable is put back at once, so
// child processes still find theirs. (Without libglvnd the variable means nothing and the call
// loads no driver.)
void loadNoEglVendor() {
    using QueryString = const char* (*)(void*, int);
    constexpr int kEglExtensions = 0x3055;
    // libEGL is already loaded as a dependency of WebKit; nothing to do if it is not.
    auto query = reinterpret_cast<QueryString>(dlsym(RTLD_DEFAULT, "eglQueryString"));
    if (!query) return;
    SavedVariable vendors{"__EGL_VENDOR_LIBRARY_FILENAMES", std::nullopt};
    save(vendors);
    g_setenv(vendors.name, "/dev/null", TRUE);
    query(nullptr, kEglExtensions);  // EGL_NO_DISPLAY: client extensions, which loads the vendors
    restore(vendors);
}

}  // namespace

void keepGlOutOfUiProcess() {
    if (changed) return;
    changed = true;
    save(savedGdkGl);
    if (!savedGdkGl.value) g_setenv("GDK_GL", "disable", TRUE);  // a user's own choice stands
    loadNoEglVendor();
}

void restoreGlEnvironment() {
    if (!changed) return;
    restore(savedGdkGl);
}

}  // namespace lumora
