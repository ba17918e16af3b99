#include "app/lifecycle.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "links/deep_links.hpp"
#include "pages/events.hpp"
#include "prefs/native_preferences.hpp"
#include "util/log.hpp"
#include "windows/labels.hpp"
#include "windows/product_window.hpp"
#include "windows/window_state.hpp"

namespace zelko {

using platform::CloseDecision;
using platform::RunEvent;
using platform::WindowEvent;

CloseDecision on_window_event(App& app, platform::Window& window, WindowEvent event) {
  switch (event) {
    case WindowEvent::Focused:
      (void)emit(app.platform.host, "native-revalidate", nullptr);
      return CloseDecision::Proceed;
    case WindowEvent::CloseRequested: {
      // Before the preferences exist the default (hide to the tray) holds.
      const bool close_to_tray = app.state.preferences
                                     ? app.state.preferences->get().close_to_tray
                                     : NativePreferences{}.close_to_tray;
      if (!close_to_tray) {
        // Recorded now: by the time the window is destroyed it has no position any more.
        app.services.window_state.record_closing(window);
        return CloseDecision::Proceed;
      }
      (void)window.hide();
      return CloseDecision::Prevent;
    }
    case WindowEvent::PageFailed:
      // A product page that keeps crashing is not left blank: the shell says what happened.
      if (window.label() == kProductLabel) {
        (void)window.hide();
        show_shell_with_error(app, std::string(kPageFailedText));
      }
      return CloseDecision::Proceed;
    case WindowEvent::Destroyed:
    case WindowEvent::Other:
      return CloseDecision::Proceed;
  }
  return CloseDecision::Proceed;
}

void on_run_event(App& app, RunEvent event) {
  if (event != RunEvent::Reopen) return;
  const auto windows = app.platform.host.windows();
  const bool any_visible =
      std::ranges::any_of(windows, [](const auto& w) { return w->is_visible(); });
  if (!any_visible) show_available_window(app);
}

void on_second_launch(App& app, platform::LaunchRequest launch) {
  log::info("existing desktop instance activated");
  app.platform.host.post_to_main(
      [&app, launch = std::move(launch)]() mutable { serve_second_launch(app, std::move(launch)); });
}

void serve_second_launch(App& app, platform::LaunchRequest launch) {
  // The desktop lets a window come forward for the launch that carries its token.
  app.platform.host.set_activation_token(std::move(launch.startup_id));
  show_available_window(app);
  app.platform.host.set_activation_token({});  // unused (no window came up): not for a later one
  for (const auto& arg : launch.args) route_link(app, arg);
}

void on_opened_urls(App& app, std::string_view urls_json) {
  const auto urls = nlohmann::json::parse(urls_json, nullptr, /*allow_exceptions=*/false);
  // Anything but an array of texts routes nothing.
  if (!urls.is_array() || !std::ranges::all_of(urls, [](const auto& u) { return u.is_string(); }))
    return;
  for (const auto& url : urls) route_link(app, url.get_ref<const std::string&>());
}

bool is_quiet_launch(const std::vector<std::string>& args) {
  return std::ranges::find(args, std::string_view("--autostart")) != args.end();
}

}  // namespace zelko
