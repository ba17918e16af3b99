#include "app/setup.hpp"

#include <algorithm>

#include "api/device_identity.hpp"
#include "api/native_api.hpp"
#include "app/lifecycle.hpp"
#include "app/menus.hpp"
#include "links/deep_links.hpp"
#include "links/passkey_handoff.hpp"
#include "notify/notifications.hpp"
#include "notify/notify_watch.hpp"
#include "pages/pending_navigation.hpp"
#include "prefs/launch_at_login.hpp"
#include "prefs/native_preferences.hpp"
#include "prefs/preferences_file.hpp"
#include "session/session_file.hpp"
#include "update/updates.hpp"
#include "util/atomic_file.hpp"
#include "util/log.hpp"
#include "windows/product_window.hpp"
#include "windows/window_state.hpp"

namespace zelko {
namespace {

std::expected<void, std::string> require_icon(const App& app) {
  if (app.services.config.icon_png.empty())
    return std::unexpected("The desktop application icon is missing");
  return {};
}

}  // namespace

std::shared_ptr<platform::Window> create_start_up_windows(App& app) {
  // A quiet start shows no window, so it loads nothing. The page's calls are answered on the
  // main loop once this start-up step has returned, after setup made what they need.
  if (!is_quiet_launch(app.args))
    if (auto r = preload_product_window(app); !r)
      log::warn("could not preload the product window: " + r.error());
  auto shell = create_restored_window(app, shell_window_options(app));
  if (!shell) {
    log::error("could not create the fallback shell: " + shell.error());
    return nullptr;
  }
  return *shell;
}

std::expected<void, std::string> setup(App& app) {
  // Writes cut short by a crash leave their temporary files behind (the session's holds its
  // token). None of this instance's writes has begun yet.
  const std::filesystem::path& config = app.dirs.config;
  for (const auto& file : {config / kSessionFileName, config / api::kDeviceFileName,
                           config / kPreferencesFileName, app.services.window_state.file()})
    remove_interrupted_writes(file);

  const NativePreferences preferences = load_preferences(app);

  // The API host scopes the session jar, loaded from its file with the clients built on it.
  auto clients = api::build_api_clients(app);
  if (!clients) return std::unexpected(clients.error());

  app.state.preferences = std::make_unique<PreferencesState>(preferences);
  app.state.pending_update = std::make_unique<PendingUpdate>();

  std::string device_id = api::load_or_create_device_id(app.dirs.config);

  app.state.native_api =
      std::make_unique<api::NativeApiState>(std::move(device_id), std::move(*clients));
  app.state.notify_watch = std::make_unique<NotifyWatch>();
  app.state.pending_navigation = std::make_unique<PendingNavigation>();
  app.state.handoff = std::make_unique<HandoffState>();

  connect_notifications(app);
  start_notify_watcher(app);

  // A registration the user removed while the preference stayed on comes back here.
  if (auto r = apply_launch_at_login(app.platform.autostart, preferences.launch_at_login); !r)
    log::warn("could not synchronize launch-at-login: " + r.error());

  // The tray is made from the icon.
  if (auto r = require_icon(app); !r) return r;
  if (auto r = create_tray(app); !r) return r;

  if (is_quiet_launch(app.args)) {
    log::info("desktop started quietly from launch-at-login");
  } else {
    show_available_window(app);
  }
  // Links the application was launched with, in order, once nothing of setup can fail any
  // more: a link may open the product window, which must not outlive a failed start-up.
  for (const auto& arg : app.args) route_link(app, arg);
  return {};
}

void restore_shell_visibility(App& app, platform::Window& shell) {
  const auto windows = app.platform.host.windows();
  if (std::ranges::any_of(windows, [](const auto& w) { return w->is_visible(); })) return;
  (void)app.services.window_state.restore(shell, platform::StateFlags::Visible);
}

}  // namespace zelko
