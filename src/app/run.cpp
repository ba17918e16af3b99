// The composition root: platform services in their order, handlers, the application, the
// event loop.
#include "app/run.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/command_line.hpp"
#include "app/hand_over.hpp"
#include "app/lifecycle.hpp"
#include "app/menus.hpp"
#include "app/second_launches.hpp"
#include "app/setup.hpp"
#include "bridge/commands.hpp"
#include "core/app.hpp"
#include "notify/notify_watch.hpp"
#include "pages/events.hpp"
#include "platform/dirs.hpp"
#include "platform/relaunch.hpp"
#include "platform/services.hpp"
#include "platform/single_instance.hpp"
#include "update/install_tree.hpp"
#include "update/release_updater.hpp"
#include "update/updater.hpp"
#include "util/log.hpp"
#include "util/task_pool.hpp"
#include "windows/product_window.hpp"
#include "windows/window_state.hpp"

namespace zelko {
namespace {

std::string current_dir() {
  std::string buf(4096, '\0');
  if (!getcwd(buf.data(), buf.size())) return {};
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

int build_failed(const std::string& error) {
  std::fprintf(stderr, "failed to build Zelko desktop: %s\n", error.c_str());
  return EXIT_FAILURE;
}

// What the backends are told of the application.
platform::BackendSettings backend_settings(const BuildConfig& config, const platform::AppDirs& dirs) {
  auto login = platform::running_executable();
  if (login) login = update::login_program(*login, dirs.data.parent_path(), config.bundle_id);
  return {.product_name = std::string(config.product_name),
          .version = std::string(config.version),
          .bundle_id = std::string(config.bundle_id),
          .user_agent = config.user_agent,
          .icon_png = config.icon_png,
          .web_files = config.web_files,
          .asset_scheme = std::string(config.asset_scheme),
          .csp_header = config.csp_header(),
          .web_app_origin = std::string(config.web_app_origin),
          .login_program = std::move(login)};
}

// The updater of a user installation, built anew for every check, so development settings
// read then take effect.
update::UpdaterFactory release_updaters(const BuildConfig& config, const platform::AppDirs& dirs,
                                        platform::DownloaderFactory make_downloader) {
  return [make_downloader = std::move(make_downloader), bundle_id = std::string(config.bundle_id),
          data_home = dirs.data.parent_path()](const update::UpdaterSettings& settings,
                                               std::string_view current_version)
             -> std::expected<std::unique_ptr<update::Updater>, std::string> {
    auto downloader = make_downloader(settings.extra_ca_file);
    if (!downloader) return std::unexpected(downloader.error());
    auto executable = platform::running_executable();
    if (!executable) return std::unexpected(executable.error());
    return update::make_release_updater(settings, current_version,
                                        {.downloader = std::move(*downloader),
                                         .executable = std::move(*executable),
                                         .data_home = data_home,
                                         .bundle_id = bundle_id,
                                         .file_ops = {}});
  };
}

std::string startup_id() {
  // Read before the display is opened: GDK clears it during initialisation.
  for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"})
    if (const char* v = std::getenv(name); v && *v) return v;
  return {};
}

}  // namespace

int run(int argc, char** argv, std::span<const EmbeddedFile> web_files,
        std::span<const EmbeddedFile> icon_files) {
  const std::vector<std::string> args(argv, argv + argc);
  if (auto text = informational_output(args)) {
    std::fputs(text->c_str(), stdout);
    return EXIT_SUCCESS;
  }
  // Taken before anything is started, which must not inherit it.
  platform::ReadySignal ready = platform::ReadySignal::take_from_environment();
  const BuildConfig config = make_build_config(web_files, icon_files);
  const platform::AppDirs dirs = platform::resolve_app_dirs(config.bundle_id);
  platform::make_app_dirs_private(dirs);

  // The logger.
  if (auto r = log::init({.dir = dirs.logs}); !r)
    std::fprintf(stderr, "could not open the log file: %s\n", r.error().c_str());

  // The window-state store.
  WindowStateStore window_state(dirs.config / ".window-state.json");

  // The single-instance guard. Launches handed over are held until setup has succeeded.
  SecondLaunches second_launches;
  auto on_second_launch = [&second_launches](platform::LaunchRequest launch) {
    second_launches.receive(std::move(launch));
  };
  auto claim = platform::claim_single_instance(dirs.runtime, {args, current_dir(), startup_id()},
                                               on_second_launch);
  if (!claim) return build_failed(claim.error());
  if (!claim->primary) return EXIT_SUCCESS;  // the running instance took over

  auto backends = platform::make_backends(backend_settings(config, dirs), dirs, args);
  if (!backends) return build_failed(backends.error());
  platform::RunnableHost& host = *backends->host;

  TaskPool tasks;
  App app{.services = {.config = config,
                       .window_state = window_state,
                       .make_updater = release_updaters(config, dirs, backends->make_downloader),
                       .tasks = tasks,
                       .clock = platform::system_clock()},
          .platform = backends->services(),
          .dirs = dirs,
          .args = args,
          .state = {},
          .hand_over = {}};
  // An installed update: the new version takes over once it runs, or this one carries on.
  std::vector<std::string> visible_windows;
  HandOver hand_over(
      host, args, std::string(config.version),
      {.step_aside =
           [&] {
             if (auto r = window_state.save_all(host.windows()); !r)
               log::warn("could not save the window state: " + r.error());
             visible_windows.clear();
             for (const auto& window : host.windows()) {
               if (window->is_visible()) visible_windows.push_back(window->label());
               (void)window->hide();
             }
             claim->primary.reset();
           },
       .come_back =
           [&] {
             // Briefly: the main thread waits here.
             auto again = platform::claim_single_instance(dirs.runtime, {args, current_dir(), {}},
                                                          on_second_launch, std::chrono::seconds(2));
             if (!again)
               log::warn("could not take the single-instance claim back: " + again.error());
             else if (!again->primary)
               return false;
             else
               claim->primary = std::move(again->primary);
             for (const auto& label : visible_windows)
               if (auto window = host.find_window(label)) (void)window->show();
             return true;
           },
       .start =
           [](const std::filesystem::path& executable, std::vector<std::string> next) {
             return platform::start_and_wait_ready(executable, std::move(next),
                                                   kNewVersionReadyLimit);
           }});
  app.hand_over = [&hand_over](const update::InstalledRelease& release) {
    return hand_over(release);
  };
  host.set_handlers({
      .window_event = [&app](platform::Window& w,
                             platform::WindowEvent e) { return on_window_event(app, w, e); },
      .run_event = [&app](platform::RunEvent e) { on_run_event(app, e); },
      .page_call = [&app](platform::PageCall call) { bridge::on_page_call(app, std::move(call)); },
      .may_listen = [&app](platform::Window& w) { return may_listen(app.services.config, w); },
      .automation_window = [&app]() -> std::shared_ptr<platform::Window> {
        auto window = show_product_window(app, SettingsView::Closed);
        return window ? *window : nullptr;
      },
  });

  if (auto r = application_menu(app); !r) return build_failed(r.error());

  bool set_up = false;
  const int status = host.run([&] {
    auto shell = create_start_up_windows(app);
    if (auto r = setup(app); !r) {
      std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
      second_launches.close();
      app.platform.host.exit(EXIT_FAILURE);
      return;
    }
    set_up = true;
    ready.send();  // an instance that started this one for an update may end now
    if (shell) restore_shell_visibility(app, *shell);
    second_launches.open(app);
  });

  // No more hand-overs into an application that is ending; the claim stays until the last
  // call has ended, so a new launch cannot overlap it (both would write the session file).
  // That launch waits for it: so the calls in flight are ended now, not waited out.
  if (claim->primary) claim->primary->stop_listening();
  backends->end_transfers();
  second_launches.close();
  hand_over.close();
  if (set_up && !hand_over.away()) {
    // Before the windows are hidden: whether a window was visible is part of its state.
    if (auto r = window_state.save_all(app.platform.host.windows()); !r)
      log::warn("could not save the window state: " + r.error());
  }
  // Nothing stays on screen, frozen, while the last calls end.
  for (const auto& window : app.platform.host.windows()) (void)window->hide();
  // The watcher's poll in flight ends within its time limit; no new one starts.
  if (app.state.notify_watcher) app.state.notify_watcher->stop();
  // Calls not yet started are dropped (their pages are gone); running ones end, each within
  // its time limit, while the application still exists.
  tasks.stop();
  claim->primary.reset();
  log::flush();
  return status;
}

}  // namespace zelko
