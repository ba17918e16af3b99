#pragma once
// GLib variants written straight into their serialised form.
#include <glib.h>

#include <string>
#include <string_view>

namespace zelko::platform::gtk {

// Which part of a payload's JSON text the page is given.
enum class PayloadPart { Text, StringValue };

// The arguments of the page's event function, {"name": event, "payload": text} as a new
// floating a{sv}, written around `json` where it lies: its text stays in its buffer,
// moved along by the framing in front of it (no new buffer while its capacity has room for
// that). StringValue gives the page the text between the quotes of a JSON string that holds
// no escapes.
GVariant* event_arguments(std::string_view event, std::string json, PayloadPart part);

// The same from the payload's bytes as they are, copied once into a new buffer.
GVariant* event_arguments(std::string_view event, std::string_view payload);

}  // namespace zelko::platform::gtk
