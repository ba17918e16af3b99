#pragma once
// An application handle over the fake host, with its files in a fresh temporary folder.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_host.hpp"
#include "update/updater.hpp"
#include "util/task_pool.hpp"
#include "windows/window_state.hpp"

namespace zelko::testing {

// Records what it was asked to open; answers with `fail` when set. With `later` it answers
// only when the test calls answer_waiting, as a launch that runs on does.
struct FakeOpener : platform::Opener {
  void open_uri(const std::string& uri, std::function<void(platform::Status)> done) override;
  void answer_waiting();

  std::vector<std::string> opened;
  std::string fail;
  bool later = false;
  std::vector<std::function<void(platform::Status)>> waiting;
};

// Shows what it is given, unless `refuse`; keeps the click handler for a test to call;
// counts the settings openings and answers with `fail` when set.
struct FakeNotifier : platform::Notifier {
  void show(platform::Notification notification, std::function<bool()> still_wanted,
            std::function<void(platform::NotificationOutcome)> done) override;
  void on_activated(std::function<void(const platform::Notification&, const std::string&)>
                        handler) override {
    activated = std::move(handler);
  }
  platform::Status open_settings() override;

  std::vector<platform::Notification> shown;
  bool refuse = false;
  std::function<void()> while_showing;  // runs before the last check, as a desktop's delay
  std::function<void(const platform::Notification&, const std::string&)> activated;
  int settings_opened = 0;
  std::string fail;
};

std::filesystem::path make_temp_dir();

// Keeps the last count; answers with `fail` when set.
struct FakeBadge : platform::Badge {
  platform::Status set_count(std::optional<std::int64_t> count) override {
    if (!fail.empty()) return std::unexpected(fail);
    shown = count;
    ++updates;
    return {};
  }
  std::optional<std::int64_t> shown;
  int updates = 0;
  std::string fail;
};

// Records each call in order ("is_enabled", "enable", "disable"); holds the registration,
// which enable and disable change; an operation whose fail_ text is set answers with it
// and changes nothing.
struct FakeAutostart : platform::Autostart {
  std::expected<bool, std::string> is_enabled() override;
  platform::Status enable() override;
  platform::Status disable() override;

  std::vector<std::string> calls;
  bool registered = false;
  std::string fail_query;
  std::string fail_enable;
  std::string fail_disable;
};

// Keeps the menu bar it was given; answers with `fail` when set.
struct FakeMenu : platform::Menu {
  platform::Status set_menu_bar(std::span<const platform::MenuAction> rows,
                                platform::MenuHandler on_select) override {
    if (!fail.empty()) return std::unexpected(fail);
    actions.assign(rows.begin(), rows.end());
    handler = std::move(on_select);
    return {};
  }
  std::vector<platform::MenuAction> actions;
  platform::MenuHandler handler;
  std::string fail;
};

// Keeps the icon it was asked to show; answers with `fail` when set.
struct FakeTray : platform::Tray {
  platform::Status show(platform::TrayIcon shown) override {
    if (!fail.empty()) return std::unexpected(fail);
    icon = std::move(shown);
    ++shows;
    return {};
  }
  std::optional<platform::TrayIcon> icon;
  int shows = 0;
  std::string fail;
};

// The updaters it builds answer from the script below and record what they were asked.
// A non-empty `refuse` makes building one fail with that text.
struct FakeUpdates {
  update::UpdaterFactory factory();

  std::string refuse;
  std::expected<std::optional<update::Release>, std::string> check_result{std::nullopt};
  // Sent in order during a download, then the download-finished call (unless
  // `fail_before_downloaded`), then `install_result`.
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> chunks;
  bool fail_before_downloaded = false;
  std::expected<void, std::string> install_result{};
  // Runs inside a download, after its chunks (to overlap other calls with it).
  std::function<void()> during_download;

  std::vector<update::UpdaterSettings> built_with;
  std::vector<std::string> installed;  // versions handed to download_and_install
  int rolled_back = 0;
};

struct TestApp {
  explicit TestApp(std::vector<std::string> args = {"zelko-desktop"});
  ~TestApp();

  std::filesystem::path dir;
  BuildConfig config;
  FakeHost host;
  WindowStateStore window_state;
  FakeOpener opener;
  FakeNotifier notifier;
  FakeBadge badge;
  FakeAutostart autostart;
  FakeMenu menu;
  FakeTray tray;
  FakeUpdates updates;
  TaskPool tasks{{.max_threads = 2}};
  FakeClock clock;
  App app;
};

}  // namespace zelko::testing
