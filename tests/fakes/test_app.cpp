#include "fakes/test_app.hpp"

#include <stdlib.h>

#include <utility>

namespace zelko::testing {
namespace {

const EmbeddedFile kIcon[] = {{"icon.png", "\x89PNG"}};
const EmbeddedFile kWeb[] = {{"index.html", "<!doctype html>"}, {"shell.html", "<!doctype html>"}};

}  // namespace

void FakeOpener::open_uri(const std::string& uri, std::function<void(platform::Status)> done) {
  opened.push_back(uri);
  if (later) return waiting.push_back(std::move(done));
  done(fail.empty() ? platform::Status{} : std::unexpected(fail));
}

void FakeOpener::answer_waiting() {
  for (auto& done : std::exchange(waiting, {}))
    done(fail.empty() ? platform::Status{} : std::unexpected(fail));
}

void FakeNotifier::show(platform::Notification notification, std::function<bool()> still_wanted,
                        std::function<void(platform::NotificationOutcome)> done) {
  using enum platform::NotificationOutcome;
  if (refuse) return done(Refused);
  if (while_showing) std::exchange(while_showing, {})();
  if (!still_wanted()) return done(Withdrawn);
  shown.push_back(std::move(notification));
  done(Shown);
}

platform::Status FakeNotifier::open_settings() {
  ++settings_opened;
  return fail.empty() ? platform::Status{} : std::unexpected(fail);
}

std::expected<bool, std::string> FakeAutostart::is_enabled() {
  calls.emplace_back("is_enabled");
  if (!fail_query.empty()) return std::unexpected(fail_query);
  return registered;
}

platform::Status FakeAutostart::enable() {
  calls.emplace_back("enable");
  if (!fail_enable.empty()) return std::unexpected(fail_enable);
  registered = true;
  return {};
}

platform::Status FakeAutostart::disable() {
  calls.emplace_back("disable");
  if (!fail_disable.empty()) return std::unexpected(fail_disable);
  registered = false;
  return {};
}

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zelko-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

namespace {

struct FakeUpdater : update::Updater {
  explicit FakeUpdater(FakeUpdates& updates) : script(updates) {}

  std::expected<std::optional<update::Release>, std::string> check() override {
    return script.check_result;
  }

  std::expected<update::InstalledRelease, std::string> download_and_install(
      const update::Release& release, const update::ChunkReceived& on_chunk,
      const std::function<void()>& on_downloaded) override {
    script.installed.push_back(release.version);
    for (const auto& [length, total] : script.chunks) on_chunk(length, total);
    if (script.during_download) script.during_download();
    if (script.fail_before_downloaded) return std::unexpected(script.install_result.error());
    on_downloaded();
    if (!script.install_result) return std::unexpected(script.install_result.error());
    FakeUpdates* updates = &script;
    return update::InstalledRelease{
        .version = release.version,
        .executable = "/versions/" + release.version + "/bin/zelko-desktop",
        .roll_back = [updates]() -> std::expected<void, std::string> {
          ++updates->rolled_back;
          return {};
        },
        .remove_old_versions = {}};
  }

  FakeUpdates& script;
};

}  // namespace

update::UpdaterFactory FakeUpdates::factory() {
  return [this](const update::UpdaterSettings& settings, std::string_view)
             -> std::expected<std::unique_ptr<update::Updater>, std::string> {
    built_with.push_back(settings);
    if (!refuse.empty()) return std::unexpected(refuse);
    return std::make_unique<FakeUpdater>(*this);
  };
}

TestApp::TestApp(std::vector<std::string> args)
    : dir(make_temp_dir()),
      config(make_build_config(kWeb, kIcon)),
      window_state(dir / ".window-state.json"),
      app{.services = {.config = config,
                       .window_state = window_state,
                       .make_updater = updates.factory(),
                       .tasks = tasks,
                       .clock = clock},
          .platform = {.host = host,
                       .opener = opener,
                       .notifier = notifier,
                       .badge = badge,
                       .autostart = autostart,
                       .menu = menu,
                       .tray = tray,
                       .make_http_client = platform::make_http_client},
          .dirs = {dir, dir / "data", dir / "logs", dir / "run"},
          .args = std::move(args)} {}

TestApp::~TestApp() {
  // Tasks hold the application handle, which goes before the pool: none may run after it.
  tasks.stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace zelko::testing
