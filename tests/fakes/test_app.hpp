#pragma once
// An application handle over the fake host, with its files in a fresh temporary folder.
#include <filesystem>
#include <memory>

#include "app/app.hpp"
#include "fakes/fake_host.hpp"
#include "platform/window_state.hpp"
#include "util/task_pool.hpp"

namespace zelko::testing {

// Records what it was asked to open; answers with `fail` when set.
struct FakeOpener : platform::Opener {
  void open_uri(const std::string& uri, std::function<void(platform::Status)> done) override;
  platform::Status open_notification_settings() override;

  std::vector<std::string> opened;
  int settings_opened = 0;
  std::string fail;
};

std::filesystem::path make_temp_dir();

struct TestApp {
  explicit TestApp(std::vector<std::string> args = {"zelko-desktop"});
  ~TestApp();

  std::filesystem::path dir;
  BuildConfig config;
  FakeHost host;
  platform::WindowStateStore window_state;
  FakeOpener opener;
  TaskPool tasks{2};
  App app;
};

}  // namespace zelko::testing
