#pragma once
// Small owners for GLib handles, so every reference is given back exactly once.
#include <glib-object.h>

#include <memory>
#include <string>

namespace lumora {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" result).
template <typename T>
GObjectPtr<T> adopt(T* p) {
    return GObjectPtr<T>(p);
}

// Adds a reference for a borrowed ("transfer none") object.
template <typename T>
GObjectPtr<T> retain(T* p) {
    return GObjectPtr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFree>;

inline std::string takeString(char* s) {
    GChars owned(s);
    return owned ? std::string(owned.get()) : std::string();
}

struct GErrorFree {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Collects a GError for a call that reports through GError**.
class ErrorSlot {
  public:
    GError** out() { return &raw_; }
    ~ErrorSlot() {
        if (raw_) g_error_free(raw_);
    }
    explicit operator bool() const { return raw_ != nullptr; }
    std::string message() const { return raw_ && raw_->message ? raw_->message : "unknown error"; }

  private:
    GError* raw_ = nullptr;
};

struct GBytesUnref {
    void operator()(GBytes* b) const {
        if (b) g_bytes_unref(b);
    }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

}  // namespace lumora
