/*
 * Drives the handlers for window events, run events and second launches, and the start-up
 * sequence, against a TestApp whose fakes record what is done to them. The host's log shows the
 * windows asked for, its events show the messages sent, and each window's calls show the order of
 * operations on it. Start-up runs as create_start_up_windows, then setup, then
 * restore_shell_visibility, and several tests stop or fail it between these steps. Work that comes
 * from another thread takes effect only in run_posted(), which lets a test look at the state
 * before and after.
 */
#include "app/lifecycle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/native_api.hpp"
#include "app/second_launches.hpp"
#include "app/setup.hpp"
#include "fakes/test_app.hpp"
#include "pages/pending_navigation.hpp"
#include "prefs/native_preferences.hpp"
#include "prefs/preferences_file.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "windows/product_window.hpp"

namespace zelko {
namespace {

using platform::CloseDecision;
using platform::RunEvent;
using platform::WindowEvent;
using testing::TestApp;

// Three focus gains over two windows give three events, and the event of kind Other adds none.
// Nothing is merged, even when the same window gains focus twice.
TEST(WindowEvents, EveryFocusGainOfAnyWindowSendsOneRevalidate) {
  TestApp t;
  auto shell = *t.host.create_window(t.config.shell_window);
  auto product = *show_product_window(t.app, SettingsView::Closed);
  on_window_event(t.app, *product, WindowEvent::Focused);
  on_window_event(t.app, *shell, WindowEvent::Focused);
  on_window_event(t.app, *product, WindowEvent::Focused);
  on_window_event(t.app, *product, WindowEvent::Other);
  const auto sent = t.host.events_named("native-revalidate");
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& e : sent) EXPECT_EQ(e.payload, "null");
  // Counts events of every name, so a focus gain that also sent something else would fail here.
  EXPECT_EQ(t.host.events.size(), 3u);
}

TEST(WindowEvents, CloseHidesOnlyWhenCloseToTrayIsOn) {
  for (bool close_to_tray : {true, false}) {
    TestApp t;
    // Setup does not run in this test, so the preferences the handler reads are put in place by
    // hand.
    t.app.state.preferences =
        std::make_unique<PreferencesState>(NativePreferences{.close_to_tray = close_to_tray});
    auto product = *show_product_window(t.app, SettingsView::Closed);
    const auto decision = on_window_event(t.app, *product, WindowEvent::CloseRequested);
    EXPECT_EQ(decision, close_to_tray ? CloseDecision::Prevent : CloseDecision::Proceed);
    // With Prevent the handler hides the window itself. With Proceed it leaves the window as it
    // is, and closing is up to the caller.
    EXPECT_EQ(product->is_visible(), !close_to_tray);
  }
}

// GTK forgets a window's position before it is destroyed: the close request records it.
TEST(WindowEvents, AClosedWindowIsCreatedAgainWhereItWas) {
  TestApp t;
  t.app.state.preferences = std::make_unique<PreferencesState>(NativePreferences{.close_to_tray = false});
  ASSERT_TRUE(show_product_window(t.app, SettingsView::Closed));
  auto product = t.host.window("product");
  // Stands for the user having moved and resized the window since it was made.
  product->mutable_state() = {.width = 1100, .height = 760, .x = 40, .y = 30, .has_position = true};
  ASSERT_EQ(on_window_event(t.app, *product, WindowEvent::CloseRequested), CloseDecision::Proceed);
  // Keeps the toolkit's order: close request, loss of the position, destruction. The geometry must
  // already be recorded by now, and the Destroyed event that follows must not replace it with what
  // is left.
  product->unrealize();
  on_window_event(t.app, *product, WindowEvent::Destroyed);
  t.host.destroy("product");

  ASSERT_TRUE(show_product_window(t.app, SettingsView::Closed));
  const auto again = t.host.window("product")->state();
  EXPECT_EQ(std::tuple(again.x, again.y, again.has_position, again.width, again.height),
            std::tuple(40, 30, true, 1100, 760));

  // A closed window is remembered as not visible.
  t.host.destroy("product");
  // The product window is no longer among the host's windows, so its saved entry has to come from
  // what was recorded earlier.
  ASSERT_TRUE(t.window_state.save_all(t.host.windows()));
  const auto saved = nlohmann::json::parse(testing::read_file(t.window_state.file()));
  EXPECT_EQ(saved["product"]["visible"], false);
  EXPECT_EQ(saved["product"]["x"], 40);
}

TEST(WindowEvents, APageThatKeepsFailingShowsTheShellWithTheReason) {
  TestApp t;
  auto shell = *t.host.create_window(shell_window_options(t.app));
  auto product = *show_product_window(t.app, SettingsView::Closed);

  // The shell is the fallback itself, so its own failure changes no window and sends nothing. The
  // product window stays in front.
  on_window_event(t.app, *shell, WindowEvent::PageFailed);
  EXPECT_FALSE(shell->is_visible()) << "the shell failing has nothing to fall back to";
  EXPECT_TRUE(product->is_visible());
  EXPECT_TRUE(t.host.events.empty());

  on_window_event(t.app, *product, WindowEvent::PageFailed);
  EXPECT_FALSE(product->is_visible());
  EXPECT_TRUE(shell->is_visible());
  const auto sent = t.host.events_named("native-shell-error");
  ASSERT_EQ(sent.size(), 1u);
  // The payload is JSON, so the reason arrives as a quoted string and not as bare text.
  EXPECT_EQ(sent[0].payload, nlohmann::json(kPageFailedText).dump());
}

TEST(RunEvents, ReopenShowsTheProductWindowOnlyWhenNothingIsVisible) {
  TestApp t;
  // Created but not shown: a window that merely exists does not count as visible, so the reopen
  // below still brings up the product window.
  auto shell = *t.host.create_window(t.config.shell_window);
  on_run_event(t.app, RunEvent::Reopen);
  ASSERT_NE(t.host.window("product"), nullptr);
  EXPECT_TRUE(t.host.window("product")->is_visible());

  // With a window visible a reopen does nothing.
  t.host.destroy("product");
  ASSERT_TRUE(shell->show());
  on_run_event(t.app, RunEvent::Reopen);
  EXPECT_EQ(t.host.window("product"), nullptr);

  // An exit request opens no window, although the shell is the only one left.
  on_run_event(t.app, RunEvent::ExitRequested);
  EXPECT_EQ(t.host.window("product"), nullptr);
}

TEST(SecondLaunch, ShowsTheWindowOnTheMainThread) {
  TestApp t;
  // Plays the thread on which a second launch arrives. It is joined before the check, so the
  // missing window cannot be a matter of timing.
  std::thread guard([&] { on_second_launch(t.app, {{"zelko-desktop", "zelko://x"}, "/", ""}); });
  guard.join();
  EXPECT_EQ(t.host.window("product"), nullptr) << "window work waits for the main thread";
  t.host.run_posted();
  ASSERT_NE(t.host.window("product"), nullptr);
  EXPECT_TRUE(t.host.window("product")->is_visible());
}

// The token belongs to whichever window that launch brings forward. If the product window cannot
// be made, the shell gets it; if there is no shell either, the token is gone and must not turn up
// on a window shown later.
TEST(SecondLaunch, ItsActivationTokenReachesTheWindowThatComesForward) {
  struct Case {
    const char* name;
    bool shell;               // the fallback shell exists
    std::string fail_create;  // the product window cannot be made
    const char* shown;        // null: nothing could be shown
  };
  const Case cases[] = {{"product window", true, "", "product"},
                        {"fallback shell", true, "No display", "shell"},
                        {"nothing", false, "No display", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    if (c.shell) {
      ASSERT_TRUE(t.host.create_window(shell_window_options(t.app)));
    }
    // Set after the shell was made, or it would refuse the shell. It refuses one creation only,
    // which is why the later show_product_window can succeed.
    t.host.fail_create = c.fail_create;
    serve_second_launch(t.app, {{"zelko-desktop"}, "/", "gnome-shell/zelko/1-0-h_TIME42"});
    if (c.shown) {
      ASSERT_NE(t.host.window(c.shown), nullptr);
      EXPECT_EQ(t.host.window(c.shown)->activation_tokens,
                std::vector<std::string>{"gnome-shell/zelko/1-0-h_TIME42"});
    }
    // Used once: a later focus, not asked for by that launch, goes without it.
    auto later = show_product_window(t.app, SettingsView::Closed);
    ASSERT_TRUE(later);
    const auto* product = t.host.window("product").get();
    const bool product_shown = c.shown && std::string_view(c.shown) == "product";
    // In the first case the one token is from the launch and the later focus adds none. In the
    // other two the product window is new and must have none at all.
    EXPECT_EQ(product->activation_tokens.size(), product_shown ? 1u : 0u);
  }
}

// Launches that arrive while the application starts wait for setup to succeed: before it
// there is no shell and no shared state, and a window must not appear if setup fails.
TEST(SecondLaunch, HeldUntilSetupSucceededThenHandledInArrivalOrder) {
  // The quiet start keeps setup from opening the product window, so the window seen later can only
  // come from the held launches.
  TestApp t({"zelko-desktop", "--autostart"});
  SecondLaunches launches;
  auto launch = [](std::string token) {
    return platform::LaunchRequest{{"zelko-desktop"}, "/", std::move(token)};
  };
  // Two more than the queue holds. Were the limit 4, t0 to t5 would arrive, t0 and t1 would be
  // dropped, and t2 to t5 would be served in that order.
  const int arriving = int(SecondLaunches::kHeldLimit) + 2;
  std::thread guard([&] {
    for (int i = 0; i < arriving; ++i) launches.receive(launch("t" + std::to_string(i)));
  });
  guard.join();
  // Before open() there is no application to serve a launch with, so receiving one must not open a
  // window even when the loop runs.
  t.host.run_posted();
  EXPECT_TRUE(t.host.log.empty()) << "no window before setup";

  ASSERT_TRUE(setup(t.app));
  ASSERT_EQ(t.host.window("product"), nullptr);
  // Serves the held launches directly on this thread: the window is there without a run_posted()
  // in between.
  launches.open(t.app);
  ASSERT_NE(t.host.window("product"), nullptr);
  EXPECT_TRUE(t.host.window("product")->is_visible());
  std::vector<std::string> expected;
  for (int i = 2; i < arriving; ++i) expected.push_back("t" + std::to_string(i));
  EXPECT_EQ(t.host.window("product")->activation_tokens, expected) << "the oldest are dropped";

  // From now on each launch is carried to the main thread as it comes.
  std::thread later([&] { launches.receive(launch("later")); });
  later.join();
  // After open() the launch is only posted by the thread that received it, so the count stays the
  // same until the loop runs.
  EXPECT_EQ(t.host.window("product")->activation_tokens.size(), expected.size());
  t.host.run_posted();
  expected.push_back("later");
  EXPECT_EQ(t.host.window("product")->activation_tokens, expected);
}

// close() drops what is held and refuses what comes later. Both orders are tried, since a launch
// can arrive on either side of the end.
TEST(SecondLaunch, DroppedWhenSetupFailsOrTheApplicationEnds) {
  for (bool held_first : {true, false}) {
    SCOPED_TRACE(held_first ? "held, then closed" : "arriving after close");
    TestApp t;
    SecondLaunches launches;
    if (held_first) launches.receive({{"zelko-desktop"}, "/", "a"});
    launches.close();
    launches.receive({{"zelko-desktop"}, "/", "b"});
    launches.open(t.app);  // too late: a closed queue stays closed
    t.host.run_posted();
    EXPECT_TRUE(t.host.log.empty());
  }
}

TEST(QuietLaunch, OnlyTheExactArgumentCounts) {
  struct Case {
    std::vector<std::string> args;
    bool quiet;
  };
  // The near misses differ by a longer word, by case, by a single dash and by an added equals
  // sign. None of them may silence a start the user asked for.
  const Case cases[] = {
      {{"zelko-desktop", "--autostart"}, true},
      {{"--autostart"}, true},  // the program path counts too
      {{"zelko-desktop", "--autostartx"}, false},
      {{"zelko-desktop", "--AUTOSTART"}, false},
      {{"zelko-desktop", "-autostart"}, false},
      {{"zelko-desktop", "--autostart="}, false},
      {{"zelko-desktop"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_quiet_launch(c.args), c.quiet) << c.args.back();
}

// The product page loads while setup runs: its window is made hidden, with its recorded
// geometry, and its load started before the shell and setup; setup shows it, zoomed as the
// preferences say, as if it had just made it.
TEST(StartUp, TheProductPageStartsLoadingFirstAndItsWindowShowsOnlyOnceSetUp) {
  TestApp t;
  // Written before start-up, because setup reads the preferences from the file; the zoom expected
  // below comes from there.
  ASSERT_TRUE(save_preferences(t.app, {.zoom_percent = 120}));
  // This window never belongs to the host. It only carries the geometry into the recorded window
  // state, as an earlier run would have left it.
  testing::FakeWindow recorded({.label = "product"});
  recorded.mutable_state() = {.width = 1100, .height = 760, .x = 40, .y = 30, .has_position = true};
  t.window_state.record(recorded);

  auto shell = create_start_up_windows(t.app);
  ASSERT_NE(shell, nullptr);
  // The product window comes first so that its page has the longest time to load while the shell
  // and setup follow.
  EXPECT_EQ(t.host.log, (std::vector<std::string>{"create:product:index.html", "create:shell:shell.html"}));
  auto product = t.host.window("product");
  // The geometry is applied before the load, so the page is laid out at its final size from the
  // beginning. There is no "show" yet.
  EXPECT_EQ(product->calls, (std::vector<std::string>{"apply_state", "load"}));
  EXPECT_EQ(product->state().width, 1100) << "restored before its page loads";
  EXPECT_EQ(product->state().x, 40);
  EXPECT_FALSE(product->is_visible());
  EXPECT_EQ(t.app.state.native_api, nullptr) << "loading before setup";

  ASSERT_TRUE(setup(t.app));
  restore_shell_visibility(t.app, *shell);
  EXPECT_EQ(t.host.log.size(), 2u) << "the preloaded window is the one shown";
  // Setup adds the last four calls. The zoom comes before "show", so the page is not seen at the
  // wrong size first.
  EXPECT_EQ(product->calls,
            (std::vector<std::string>{"apply_state", "load", "apply_state", "zoom", "show", "focus"}));
  // The preference is a percentage and the window takes a factor: 120 becomes 1.2.
  EXPECT_DOUBLE_EQ(product->zoom(), 1.2);
  EXPECT_TRUE(product->is_visible());
  EXPECT_TRUE(product->focused());
  EXPECT_EQ(product->state().width, 1100);
  EXPECT_FALSE(shell->is_visible());
  EXPECT_TRUE(t.host.events.empty());
}

// Nothing is shown by a start-up that preloaded and then failed, and a quiet start, which
// shows no window, loads none. A preload that could not make the window leaves setup to try.
TEST(StartUp, QuietOrFailedStartsShowNoWindowAndAFailedPreloadIsTriedAgain) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string fail_preload;
    bool fail_setup;
    std::vector<std::string> created;
    bool product_visible;
  };
  // The created list holds attempts, including refused ones. In the last row the product window is
  // therefore listed twice: once for the refused preload and once for the attempt by setup that
  // worked.
  const Case cases[] = {
      {"quiet", {"zelko-desktop", "--autostart"}, "", false, {"create:shell:shell.html"}, false},
      {"setup fails", {"zelko-desktop"}, "", true,
       {"create:product:index.html", "create:shell:shell.html"}, false},
      {"quiet, setup fails", {"zelko-desktop", "--autostart"}, "", true,
       {"create:shell:shell.html"}, false},
      {"preload fails", {"zelko-desktop"}, "No display", false,
       {"create:product:index.html", "create:shell:shell.html", "create:product:index.html"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logged;
    TestApp t(c.args);
    // The tray failure ends setup with an error, which is what must keep a preloaded window
    // hidden.
    if (c.fail_setup) t.tray.fail = "The tray is unavailable";
    // Refuses only the next creation. On an ordinary start that is the preload, so the shell after
    // it is made normally.
    t.host.fail_create = c.fail_preload;
    ASSERT_NE(create_start_up_windows(t.app), nullptr);
    EXPECT_EQ(setup(t.app).has_value(), !c.fail_setup);
    EXPECT_EQ(t.host.log, c.created);
    auto product = t.host.window("product");
    // Every row that tries the product window ends up with one, the failed preload included,
    // because setup makes it on the second attempt.
    ASSERT_EQ(product != nullptr, c.created.front() == "create:product:index.html");
    if (!product) continue;
    // Looks at the calls as well as the final state, since a window shown for a moment and hidden
    // again would pass a check of visibility alone.
    const bool shown = std::ranges::find(product->calls, "show") != product->calls.end();
    EXPECT_EQ(shown, c.product_visible);
    EXPECT_EQ(product->is_visible(), c.product_visible);
    if (!c.fail_preload.empty()) {
      EXPECT_NE(logged.text().find("[WARN] could not preload the product window: No display"),
                std::string::npos)
          << logged.text();
    }
  }
}

TEST(Setup, QuietLaunchShowsNothingAndAnOrdinaryOneShowsTheProductWindow) {
  {
    TestApp t({"zelko-desktop", "--autostart"});
    ASSERT_TRUE(setup(t.app));
    EXPECT_EQ(t.host.window("product"), nullptr);
    // A quiet start leaves out the window but not the rest of setup: the preferences are loaded
    // all the same.
    ASSERT_NE(t.app.state.preferences, nullptr);
  }
  {
    TestApp t;
    ASSERT_TRUE(setup(t.app));
    ASSERT_NE(t.host.window("product"), nullptr);
    EXPECT_TRUE(t.host.window("product")->is_visible());
  }
}

// The shell's recorded visibility counts only when start-up showed no window.
TEST(Setup, TheShellsRecordedVisibilityNeverHidesTheShellShowingAnError) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string fail_create;
    bool recorded_visible;
    bool shell_visible;
  };
  // On a quiet start the record decides. When the product window fails, the shell carries the
  // error and shows even if recorded hidden. When the product window is shown, the shell stays
  // hidden even if recorded visible.
  const Case cases[] = {
      {"quiet, recorded visible", {"zelko-desktop", "--autostart"}, "", true, true},
      {"quiet, recorded hidden", {"zelko-desktop", "--autostart"}, "", false, false},
      {"product window failed, recorded hidden", {"zelko-desktop"}, "No display", false, true},
      {"product window shown, recorded visible", {"zelko-desktop"}, "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t(c.args);
    ASSERT_TRUE(create_restored_window(t.app, shell_window_options(t.app)));
    auto shell = t.host.window("shell");
    shell->mutable_state().visible = c.recorded_visible;
    // Puts the row's visibility into the record that restore_shell_visibility works from.
    t.window_state.record(*shell);
    // Has to follow the creation of the shell, or the refusal would hit the shell and not the
    // product window.
    t.host.fail_create = c.fail_create;
    ASSERT_TRUE(setup(t.app));
    // Runs after setup, because the answer depends on whether setup has shown a window.
    restore_shell_visibility(t.app, *shell);
    EXPECT_EQ(shell->is_visible(), c.shell_visible);
  }
}

TEST(Setup, ABuildWithoutIconStopsBeforeAnyWindow) {
  TestApp t;
  t.config.icon_png = {};
  const auto r = setup(t.app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The desktop application icon is missing");
  EXPECT_TRUE(t.host.log.empty());
}

// A launch link opens the product window; routed before a step that then fails, it would
// leave a window behind a failed start-up.
TEST(Setup, LaunchLinksWaitUntilNothingOfSetupCanFail) {
  for (const char* failure : {"tray", "icon"}) {
    SCOPED_TRACE(failure);
    // The quiet argument keeps setup from showing a window of its own, so a window in the log
    // could only come from the link.
    TestApp t({"zelko-desktop", "--autostart", "zelko://rooms/Team-1"});
    if (std::string_view(failure) == "tray")
      t.tray.fail = "The tray is unavailable";
    else
      t.config.icon_png = {};
    ASSERT_FALSE(setup(t.app));
    EXPECT_TRUE(t.host.log.empty()) << "no window for a start-up that failed";
    // The link is not left waiting either, so it cannot be delivered after the failure.
    EXPECT_EQ(t.app.state.pending_navigation->pending(), std::nullopt);
  }
}

TEST(Setup, RoutesEveryLaunchLinkInOrderOnceSetUp) {
  TestApp t({"zelko-desktop", "zelko://rooms/First", "zelko://inbox/Second"});
  ASSERT_TRUE(setup(t.app));
  const auto pending = t.app.state.pending_navigation->pending();
  ASSERT_TRUE(pending);
  // The links are routed in argument order and the later one is what remains pending: rooms/First
  // took delivery 1, inbox/Second took delivery 2. The reverse order would leave First here.
  EXPECT_EQ(delivery_json(*pending).dump(),
            R"({"deliveryId":2,"kind":"place","name":"inbox","reference":"Second"})");
}

TEST(Setup, AnApiBaseUrlWithoutHostStopsBeforeAnyWindow) {
  TestApp t;
  // Selects the production host, which the next line empties, so no API address can be built from
  // it.
  t.config.api_environment = ApiEnvironment::Production;
  t.config.api_host_production = "";
  const auto r = setup(t.app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The native API base URL has no host");
  EXPECT_TRUE(t.host.log.empty());
  // The error leaves no half-built API state behind.
  EXPECT_EQ(t.app.state.native_api, nullptr);
}

TEST(Setup, BuildsTheApiStateWithAPersistentDeviceIdentifier) {
  std::string first;
  {
    TestApp t({"zelko-desktop", "--autostart"});
    ASSERT_TRUE(setup(t.app));
    ASSERT_NE(t.app.state.native_api, nullptr);
    first = t.app.state.native_api->device_id;
    EXPECT_EQ(first.size(), 36u);
    EXPECT_TRUE(t.app.state.native_api->reachable());
    // The same folder on the next start gives the same identifier.
    TestApp again({"zelko-desktop", "--autostart"});
    // Replaced before setup, because setup reads the identifier from this folder. The first
    // application stays alive in the same block while its folder is shared.
    again.app.dirs = t.app.dirs;
    ASSERT_TRUE(setup(again.app));
    EXPECT_EQ(again.app.state.native_api->device_id, first);
  }
}

TEST(Setup, BringsLaunchAtLoginInLineWithThePreferenceAndOnlyWarnsWhenItCannot) {
  struct Case {
    const char* name;
    bool preference;
    bool registered;
    std::string fail_query;
    std::string fail_change;
    std::vector<std::string> calls;
    bool registered_after;
    std::string warning;  // empty: none
  };
  // The registration is queried first and changed only if it differs from the preference, so a
  // start that is already in line makes one call. A failed query ends the attempt: without knowing
  // the present state, nothing is changed.
  const std::vector<Case> cases = {
      {"removed by the user, wanted", true, false, "", "", {"is_enabled", "enable"}, true, ""},
      {"registered, not wanted", false, true, "", "", {"is_enabled", "disable"}, false, ""},
      {"already in line", true, true, "", "", {"is_enabled"}, true, ""},
      {"the query fails", true, false, "no autostart folder", "", {"is_enabled"}, false,
       "could not synchronize launch-at-login: no autostart folder"},
      {"the registration fails", true, false, "", "read-only file system",
       {"is_enabled", "enable"}, false,
       "could not synchronize launch-at-login: read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    TestApp t;
    // Must exist before setup reads it. The empty object leaves the preference at its default,
    // which is off.
    testing::write_file(t.dir / "desktop-preferences.json",
                        c.preference ? R"({"launchAtLogin": true})" : "{}");
    t.autostart.registered = c.registered;
    t.autostart.fail_query = c.fail_query;
    t.autostart.fail_enable = c.fail_change;
    ASSERT_TRUE(setup(t.app));
    EXPECT_EQ(t.autostart.calls, c.calls);
    EXPECT_EQ(t.autostart.registered, c.registered_after);
    const std::string text = log.text();
    if (c.warning.empty()) {
      // Searches for the bare topic and not for one message, so a warning with other words would
      // be found too.
      EXPECT_EQ(text.find("launch-at-login"), std::string::npos) << text;
    } else {
      // The prefix and the line end are part of the search, so the warning has to match from its
      // level to its last character.
      EXPECT_NE(text.find("[zelko_desktop_lib][WARN] " + c.warning + "\n"), std::string::npos)
          << text;
    }
    // Start-up goes on: the window comes.
    ASSERT_NE(t.host.window("product"), nullptr);
    EXPECT_TRUE(t.host.window("product")->is_visible());
  }
}

// Temporary files of writes that a crash cut short: the session's holds its token.
TEST(Setup, RemovesWhatInterruptedWritesLeftInTheConfigurationFolder) {
  TestApp t;
  // Each is the name of a file the application writes, followed by ".tmp-" and six characters.
  const std::vector<std::string> leftovers = {
      "desktop-session.json.tmp-Ab12Cd", "desktop-device.json.tmp-000000",
      "desktop-preferences.json.tmp-xYz789", ".window-state.json.tmp-QQQQQQ"};
  // One has the right ending on a file that is not the application's, the other a known file with
  // an ending of one character. Both must survive, so the clean-up has to match the name and the
  // length of the ending.
  const std::vector<std::string> kept = {"notes.txt.tmp-Ab12Cd", "desktop-session.json.tmp-1"};
  for (const auto& name : leftovers) testing::write_file(t.dir / name, "{}");
  for (const auto& name : kept) testing::write_file(t.dir / name, "{}");
  ASSERT_TRUE(setup(t.app));
  for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(t.dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(t.dir / name)) << name;
}

}  // namespace
}  // namespace zelko
