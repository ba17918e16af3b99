#pragma once
// The application handle: the build configuration and platform services it was built with,
// and the shared state objects the setup routine creates. Handlers get it by reference.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/build_config.hpp"
#include "platform/autostart.hpp"
#include "platform/badge.hpp"
#include "platform/clock.hpp"
#include "platform/dirs.hpp"
#include "platform/host.hpp"
#include "platform/http.hpp"
#include "platform/menu.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"
#include "platform/tray.hpp"
#include "platform/updater.hpp"
#include "platform/window_state.hpp"

namespace zelko {

class TaskPool;
class PreferencesState;
class PendingUpdate;
class PendingNavigation;
class HandoffState;
class NotifyWatch;
class NotifyWatcher;
namespace api {
class NativeApiState;
}

struct App {
  // Handed in by the composition root; each outlives the application.
  struct Services {
    const BuildConfig& config;
    platform::Host& host;
    platform::WindowStateStore& window_state;
    platform::Opener& opener;
    platform::Notifier& notifier;
    platform::Badge& badge;
    platform::Autostart& autostart;
    platform::Menu& menu;
    platform::Tray& tray;
    platform::HttpClientFactory make_http_client;
    platform::UpdaterFactory make_updater;
    TaskPool& tasks;
    const platform::Clock& clock;
  };

  // Shared state objects, created by the setup routine in this order; empty before it ran.
  struct State {
    // Out of line: the state types are only declared here.
    State();
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    std::unique_ptr<PreferencesState> preferences;
    std::unique_ptr<PendingUpdate> pending_update;
    std::unique_ptr<api::NativeApiState> native_api;
    std::unique_ptr<NotifyWatch> notify_watch;
    std::unique_ptr<PendingNavigation> pending_navigation;
    std::unique_ptr<HandoffState> handoff;
    // Last, so it is stopped first: its thread reads the state above.
    std::unique_ptr<NotifyWatcher> notify_watcher;
  };

  Services services;
  platform::AppDirs dirs;
  std::vector<std::string> args;  // the process arguments, program path first
  State state;
  // Set by the composition root before the event loop runs. Worker thread: hands the
  // application over to an installed release; nothing once the new version runs (the event
  // loop then ends), else why it did not and this version carries on.
  std::function<std::expected<void, std::string>(const platform::InstalledRelease&)> hand_over;
};

}  // namespace zelko
