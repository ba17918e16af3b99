#pragma once
// The application handle: the build configuration, the platform services and the shared
// state objects, created in the order the setup routine gives. Handlers get it by reference.
#include <memory>
#include <string>
#include <vector>

#include "api/native_api.hpp"
#include "app/build_config.hpp"
#include "platform/badge.hpp"
#include "platform/dirs.hpp"
#include "platform/host.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"
#include "platform/window_state.hpp"
#include "prefs/native_preferences.hpp"

namespace zelko {

class TaskPool;

struct App {
  const BuildConfig& config;
  platform::Host& host;
  platform::WindowStateStore& window_state;
  platform::Opener& opener;
  platform::Notifier& notifier;
  platform::Badge& badge;
  platform::HttpClientFactory make_http_client;
  TaskPool& tasks;
  platform::AppDirs dirs;
  std::vector<std::string> args;  // the process arguments, program path first

  // Shared state objects, registered by the setup routine in this order.
  std::unique_ptr<PreferencesState> preferences;
  std::unique_ptr<api::NativeApiState> native_api;
};

}  // namespace zelko
