#pragma once
// The desktop's light or dark preference, followed live: the settings portal's
// `org.freedesktop.appearance` `color-scheme` where a portal runs on the session bus,
// otherwise GTK's own dark-theme preference. It is applied as GTK's
// `gtk-application-prefer-dark-theme`, which the header bar's theme and WebKit's
// `prefers-color-scheme` both follow.
#include <glib.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace zelko::platform::gtk {

// What a `color-scheme` value asks for: dark (1), light (2), or nothing (0, or a value
// this program does not know), when GTK's own preference holds.
std::optional<bool> prefers_dark(std::uint32_t color_scheme);

// The `color-scheme` number in a portal answer: ReadOne gives it in one variant, the older
// Read in two, and SettingChanged in one. Nothing when the value is not a uint32.
std::optional<std::uint32_t> color_scheme_of(GVariant* value);

class ColorSchemeFollower {
 public:
  // Starts following the preference; what GTK's settings hold now is the fallback.
  static std::unique_ptr<ColorSchemeFollower> start();
  ~ColorSchemeFollower();
  ColorSchemeFollower(const ColorSchemeFollower&) = delete;
  ColorSchemeFollower& operator=(const ColorSchemeFollower&) = delete;

  struct State;

 private:
  ColorSchemeFollower() = default;
  // Shared with the bus calls in flight, which may answer after this object is gone.
  std::shared_ptr<State> state_;
};

}  // namespace zelko::platform::gtk
