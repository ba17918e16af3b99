// The host's workarounds for GTK 3 and WebKitGTK 4.1; why each is needed and when it can go
// is in gtk_compat.hpp.
#include "platform/linux/gtk_compat.hpp"

namespace zelko::platform::gtk::compat {

void confine_web_processes(WebKitWebContext* context) {
  webkit_web_context_set_sandbox_enabled(context, TRUE);
}

void route_window_open_to_create(WebKitSettings* settings) {
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
}

void drop_title_bar(GtkWindow* window) {
  GtkWidget* hidden_titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_no_show_all(hidden_titlebar, TRUE);
  gtk_window_set_titlebar(window, hidden_titlebar);
}

GObjectPtr<GtkCssProvider> install_style_overrides() {
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(),
                                  // GTK's header bar draws a bar; over the page only its
                                  // buttons may show. Can go when the overlay title bar
                                  // draws its own buttons instead of a header bar.
                                  "headerbar.zelko-overlay { background: transparent; border: none;"
                                  " box-shadow: none; min-height: 0; padding: 4px; }"
                                  // Without a compositor GTK frames client-side decorated
                                  // windows; the window then measures its content size.
                                  // Can go when GTK stops framing such windows itself.
                                  "window.zelko-window.solid-csd decoration { margin: 0;"
                                  " padding: 0; border: none; box-shadow: none; }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return css;
}

void flush_outside_main_loop(GtkWidget* window) {
  if (gtk_main_level() == 0) gdk_display_flush(gtk_widget_get_display(window));
}

}  // namespace zelko::platform::gtk::compat
