#pragma once
// GLib variants written straight into their serialised form.
#include <glib.h>

#include <string_view>

namespace zelko::platform::gtk {

// The arguments of the page's event function, {"name": event, "payload": payload} as a new
// floating a{sv}, taking the payload's bytes as they are.
GVariant* event_arguments(std::string_view event, std::string_view payload);

}  // namespace zelko::platform::gtk
