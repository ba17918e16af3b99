#include "windows/product_window.hpp"

#include <nlohmann/json.hpp>

#include "prefs/native_preferences.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"
#include "windows/labels.hpp"
#include "windows/navigation_policy.hpp"
#include "windows/window_state.hpp"
#include "windows/zoom.hpp"

namespace zelko {

using platform::StateFlags;

platform::WindowOptions product_window_options(App& app, SettingsView settings) {
  platform::WindowOptions o;
  o.label = std::string(kProductLabel);
  o.page = settings == SettingsView::Requested ? "index.html?desktop-settings=open"
                                               : "index.html";
  o.title = "Zelko";
  o.width = kProductWidth;
  o.height = kProductHeight;
  o.min_width = kProductMinWidth;
  o.min_height = kProductMinHeight;
  o.resizable = true;
  o.visible = false;
  o.title_bar = TitleBar::Overlay;
  o.navigation_policy = [&app](std::string_view url) {
    return navigation_policy(app.services.config, app.platform.opener, url);
  };
  o.new_window_policy = [&app](std::string_view url) {
    new_window_policy(app.platform.opener, url);
  };
  return o;
}

platform::WindowOptions shell_window_options(const App& app) {
  platform::WindowOptions o = app.services.config.shell_window;
  o.navigation_policy = [&config = app.services.config](std::string_view url) {
    return shell_navigation_policy(config, url);
  };
  o.new_window_policy = [](std::string_view) {};
  return o;
}

std::expected<std::shared_ptr<platform::Window>, std::string> create_restored_window(
    App& app, const platform::WindowOptions& options) {
  auto window = app.platform.host.create_window(options);
  if (!window) return window;
  constexpr auto all_but_visible = StateFlags::Size | StateFlags::Position |
                                   StateFlags::Maximized | StateFlags::Decorations |
                                   StateFlags::Fullscreen;
  (void)app.services.window_state.restore(**window, all_but_visible);
  return window;
}

namespace {

// Once the product window is up, an error the shell shows is stale.
void hide_shell(App& app) {
  auto shell = app.platform.host.find_window(kShellLabel);
  if (!shell || !shell->is_visible()) return;
  if (auto r = shell->hide(); !r) log::warn("could not hide the fallback shell: " + r.error());
}

}  // namespace

std::expected<std::shared_ptr<platform::Window>, std::string> preload_product_window(App& app) {
  auto created = create_restored_window(app, product_window_options(app, SettingsView::Closed));
  if (!created) return created;
  // Taken as made even when its page does not start now: it then loads when shown.
  app.state.preloaded_product = *created;
  if (auto r = (*created)->start_loading(); !r) return std::unexpected(r.error());
  return created;
}

std::expected<std::shared_ptr<platform::Window>, std::string> show_product_window(
    App& app, SettingsView settings) {
  auto existing = app.platform.host.find_window(kProductLabel);
  const bool preloaded = existing && app.state.preloaded_product.lock() == existing;
  if (existing && !preloaded) {
    if (auto r = existing->show(); !r) return std::unexpected(r.error());
    if (auto r = existing->set_focus(); !r) return std::unexpected(r.error());
    // A window that was hidden for a failed page comes back beside the shell that said so.
    hide_shell(app);
    // Straight to the host: pages/ sits above this folder (it brings this window forward).
    if (settings == SettingsView::Requested)
      (void)app.platform.host.emit_all("native-settings-requested", "null");
    return existing;
  }

  std::shared_ptr<platform::Window> window = existing;
  if (preloaded) {
    app.state.preloaded_product.reset();
  } else {
    auto created = create_restored_window(app, product_window_options(app, settings));
    if (!created) return created;
    window = *created;
  }

  if (auto r = app.services.window_state.restore(
          *window, StateFlags::Size | StateFlags::Position | StateFlags::Maximized);
      !r) {
    log::warn("could not restore the product window state: " + r.error());
  }

  if (app.state.preferences) {
    app.state.preferences->with_locked([&](const NativePreferences& prefs) {
      if (auto r = apply_zoom(*window, prefs.zoom_percent); !r)
        log::warn("could not restore the product window zoom: " + r.error());
    });
  }

  if (auto r = window->show(); !r) return std::unexpected(r.error());
  if (auto r = window->set_focus(); !r) return std::unexpected(r.error());

  hide_shell(app);
  // The preloaded page was asked for without the settings view.
  if (preloaded && settings == SettingsView::Requested)
    (void)app.platform.host.emit_all("native-settings-requested", "null");
  return window;
}

void show_available_window(App& app) {
  auto product = show_product_window(app, SettingsView::Closed);
  if (product) return;
  log::error("could not open the product window: " + product.error());
  show_shell_with_error(app, product.error());
}

void show_shell_with_error(App& app, const std::string& reason) {
  auto shell = app.platform.host.find_window(kShellLabel);
  if (!shell) {
    log::error("the fallback shell is unavailable");
    return;
  }
  (void)shell->show();
  (void)shell->set_focus();
  (void)app.platform.host.emit_all("native-shell-error", to_json_text(nlohmann::ordered_json(reason)));
}

}  // namespace zelko
