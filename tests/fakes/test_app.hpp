#pragma once
// An application handle over the fake host, with its files in a fresh temporary folder.
#include <filesystem>
#include <memory>

#include "app/app.hpp"
#include "fakes/fake_host.hpp"
#include "platform/window_state.hpp"
#include "util/task_pool.hpp"

namespace zelko::testing {

std::filesystem::path make_temp_dir();

struct TestApp {
  explicit TestApp(std::vector<std::string> args = {"zelko-desktop"});
  ~TestApp();

  std::filesystem::path dir;
  BuildConfig config;
  FakeHost host;
  platform::WindowStateStore window_state;
  TaskPool tasks{2};
  App app;
};

}  // namespace zelko::testing
