#pragma once
// Owners for the GLib values the Linux backends hold: a reference to a GObject (or any value
// with its own release function), a g_free'd block, a GError out-parameter, and the text
// of an error. Each releases what it holds when it goes, on every return path.
#include <glib-object.h>

#include <memory>
#include <string>
#include <string_view>

namespace zelko::platform::gtk {

template <auto Release>
struct GlibRelease {
  template <typename T>
  void operator()(T* value) const noexcept {
    Release(value);
  }
};

// A value released by `Release`, e.g. GlibPtr<GUri, g_uri_unref>.
template <typename T, auto Release>
using GlibPtr = std::unique_ptr<T, GlibRelease<Release>>;

// One reference to a GObject.
template <typename T>
using GObjectPtr = GlibPtr<T, g_object_unref>;

// A string or block GLib hands over to be g_free'd.
using GCharPtr = GlibPtr<char, g_free>;

// A GError out-parameter: pass out() to the call, test it, read it with error_text().
class GErrorOut {
 public:
  GErrorOut() = default;
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;
  ~GErrorOut() {
    if (error_) g_error_free(error_);
  }

  GError** out() noexcept { return &error_; }
  const GError* get() const noexcept { return error_; }
  explicit operator bool() const noexcept { return error_ != nullptr; }

 private:
  GError* error_ = nullptr;
};

// The error's message, or `fallback` when the call left none.
inline std::string error_text(const GError* error, std::string_view fallback = "unknown error") {
  return error && error->message ? std::string(error->message) : std::string(fallback);
}

inline std::string error_text(const GErrorOut& error, std::string_view fallback = "unknown error") {
  return error_text(error.get(), fallback);
}

}  // namespace zelko::platform::gtk
