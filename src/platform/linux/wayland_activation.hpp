#pragma once
// An activation token of the compositor's own, for a window brought forward without one from
// the request (a link opened from a shell, a second launch with none in its environment).
// Left to GTK 3, the token is asked for with the serial of the last pointer press, 0 when the
// app has had none, which the compositor refuses as a serial it never gave.
#include <chrono>
#include <string>

#include <gdk/gdk.h>

struct wl_display;

namespace zelko::platform::gtk {

// A token asked for with neither serial nor surface, which xdg-activation-v1 leaves to the
// compositor's policy to honour. Empty off Wayland, where the compositor offers no
// activation, or when it does not answer within `wait`.
std::string request_activation_token(
    GdkDisplay* display, std::chrono::milliseconds wait = std::chrono::milliseconds(500));

// The same on a connection of its own, on a private queue of it.
std::string request_activation_token(wl_display* connection, std::chrono::milliseconds wait);

}  // namespace zelko::platform::gtk
