#pragma once
// Every place where the host works around a behaviour of GTK 3 or WebKitGTK 4.1, in one unit:
// each says why it is needed and when it can go, and the host calls it rather than
// repeating the trick where it is used.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/linux/glib_util.hpp"

namespace zelko::platform::gtk::compat {

// Web processes run confined (bubblewrap, with a filtered bus). The 4.1 API leaves the
// sandbox off unless asked, and only before the context's first web view exists.
// Can go with the move to the 6.0 API, where pages always run confined.
void confine_web_processes(WebKitWebContext* context);

// With scripts not allowed to open windows, WebKit drops a window.open() outside a user
// gesture before any signal, so the window's new-window rule would never see the address.
// Allowed here, the call reaches the `create` signal, which opens nothing itself.
// Can go if WebKit ever reports window.open() through decide-policy as it does a
// target=_blank link.
void route_window_open_to_create(WebKitSettings* settings);

// GTK 3 has no call that drops the title bar of a decorated window: an empty title bar that
// is never shown takes its place, and the window keeps its edges and buttons.
// Can go on a toolkit with a decorated window without a title bar.
void drop_title_bar(GtkWindow* window);

// The style rules that undo GTK's own drawing around the overlay title bar (each rule says
// why and when it can go), installed for the default screen; the provider is kept for the
// host's life.
GObjectPtr<GtkCssProvider> install_style_overrides();

// Outside the main loop nothing else sends a window's pending requests, so a window hidden
// at exit would stay on screen, frozen, while the last calls end: they are sent at once.
// Can go if exit ends its last calls with the main loop still running.
void flush_outside_main_loop(GtkWidget* window);

}  // namespace zelko::platform::gtk::compat
