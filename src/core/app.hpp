#pragma once
// The application handle: the build configuration and platform services it was built with,
// and the shared state objects the setup routine creates. Handlers get it by reference.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/build_config.hpp"
#include "platform/clock.hpp"
#include "platform/dirs.hpp"
#include "platform/services.hpp"

namespace zelko {

class TaskPool;
class WindowStateStore;
class PreferencesState;
class PendingUpdate;
class PendingNavigation;
class HandoffState;
class NotifyWatch;
class NotifyWatcher;
namespace api {
class NativeApiState;
}
namespace update {
class Updater;
struct UpdaterSettings;
struct InstalledRelease;
}  // namespace update

struct App {
  // Handed in by the composition root; each outlives the application.
  struct Services {
    const BuildConfig& config;
    WindowStateStore& window_state;
    // Builds an updater for the running version (update::UpdaterFactory).
    std::function<std::expected<std::unique_ptr<update::Updater>, std::string>(
        const update::UpdaterSettings& settings, std::string_view current_version)>
        make_updater;
    TaskPool& tasks;
    const zelko::platform::Clock& clock;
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
    // Made before setup: the product window, hidden, its page loading while start-up goes
    // on, until it is first shown.
    std::weak_ptr<zelko::platform::Window> preloaded_product;
  };

  Services services;
  // What the operating system provides, as one object. (App has a member of this name, so
  // the namespace is spelled in full inside it.)
  zelko::platform::Services platform;
  zelko::platform::AppDirs dirs;
  std::vector<std::string> args;  // the process arguments, program path first
  State state;
  // Set by the composition root before the event loop runs. Worker thread: hands the
  // application over to an installed release; nothing once the new version runs (the event
  // loop then ends), else why it did not and this version carries on.
  std::function<std::expected<void, std::string>(const update::InstalledRelease&)> hand_over;
};

}  // namespace zelko
