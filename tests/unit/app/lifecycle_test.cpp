#include "app/lifecycle.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/setup.hpp"
#include "fakes/test_app.hpp"
#include "support/temp_dir.hpp"
#include "windows/product_window.hpp"

namespace zelko {
namespace {

using platform::CloseDecision;
using platform::RunEvent;
using platform::WindowEvent;
using testing::TestApp;

TEST(WindowEvents, EveryFocusGainOfAnyWindowSendsOneRevalidate) {
  TestApp t;
  auto shell = *t.host.create_window(platform::window_options(t.config.shell_window));
  auto product = *show_product_window(t.app, SettingsView::Closed);
  on_window_event(t.app, *product, WindowEvent::Focused);
  on_window_event(t.app, *shell, WindowEvent::Focused);
  on_window_event(t.app, *product, WindowEvent::Focused);
  on_window_event(t.app, *product, WindowEvent::Other);
  const auto sent = t.host.events_named("native-revalidate");
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& e : sent) EXPECT_EQ(e.payload, "null");
  EXPECT_EQ(t.host.events.size(), 3u);
}

TEST(WindowEvents, CloseHidesOnlyWhenCloseToTrayIsOn) {
  for (bool close_to_tray : {true, false}) {
    TestApp t;
    t.app.preferences =
        std::make_unique<PreferencesState>(NativePreferences{.close_to_tray = close_to_tray});
    auto product = *show_product_window(t.app, SettingsView::Closed);
    const auto decision = on_window_event(t.app, *product, WindowEvent::CloseRequested);
    EXPECT_EQ(decision, close_to_tray ? CloseDecision::Prevent : CloseDecision::Proceed);
    EXPECT_EQ(product->is_visible(), !close_to_tray);
  }
}

// GTK forgets a window's position before it is destroyed: the close request records it.
TEST(WindowEvents, AClosedWindowIsCreatedAgainWhereItWas) {
  TestApp t;
  t.app.preferences = std::make_unique<PreferencesState>(NativePreferences{.close_to_tray = false});
  ASSERT_TRUE(show_product_window(t.app, SettingsView::Closed));
  auto product = t.host.window("product");
  product->mutable_state() = {.width = 1100, .height = 760, .x = 40, .y = 30, .has_position = true};
  ASSERT_EQ(on_window_event(t.app, *product, WindowEvent::CloseRequested), CloseDecision::Proceed);
  product->unrealize();
  on_window_event(t.app, *product, WindowEvent::Destroyed);
  t.host.destroy("product");

  ASSERT_TRUE(show_product_window(t.app, SettingsView::Closed));
  const auto again = t.host.window("product")->state();
  EXPECT_EQ(std::tuple(again.x, again.y, again.has_position, again.width, again.height),
            std::tuple(40, 30, true, 1100, 760));

  // A closed window is remembered as not visible.
  t.host.destroy("product");
  ASSERT_TRUE(t.window_state.save_all(t.host.windows()));
  const auto saved = nlohmann::json::parse(testing::read_file(t.window_state.file()));
  EXPECT_EQ(saved["product"]["visible"], false);
  EXPECT_EQ(saved["product"]["x"], 40);
}

TEST(WindowEvents, APageThatKeepsFailingShowsTheShellWithTheReason) {
  TestApp t;
  auto shell = *t.host.create_window(shell_window_options(t.app));
  auto product = *show_product_window(t.app, SettingsView::Closed);

  on_window_event(t.app, *shell, WindowEvent::PageFailed);
  EXPECT_FALSE(shell->is_visible()) << "the shell failing has nothing to fall back to";
  EXPECT_TRUE(product->is_visible());
  EXPECT_TRUE(t.host.events.empty());

  on_window_event(t.app, *product, WindowEvent::PageFailed);
  EXPECT_FALSE(product->is_visible());
  EXPECT_TRUE(shell->is_visible());
  const auto sent = t.host.events_named("native-shell-error");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, nlohmann::json(kPageFailedText).dump());
}

TEST(RunEvents, ReopenShowsTheProductWindowOnlyWhenNothingIsVisible) {
  TestApp t;
  auto shell = *t.host.create_window(platform::window_options(t.config.shell_window));
  on_run_event(t.app, RunEvent::Reopen);
  ASSERT_NE(t.host.window("product"), nullptr);
  EXPECT_TRUE(t.host.window("product")->is_visible());

  // With a window visible a reopen does nothing.
  t.host.destroy("product");
  ASSERT_TRUE(shell->show());
  on_run_event(t.app, RunEvent::Reopen);
  EXPECT_EQ(t.host.window("product"), nullptr);

  on_run_event(t.app, RunEvent::ExitRequested);
  EXPECT_EQ(t.host.window("product"), nullptr);
}

TEST(SecondLaunch, ShowsTheWindowOnTheMainThread) {
  TestApp t;
  std::thread guard([&] { on_second_launch(t.app, {{"zelko-desktop", "zelko://x"}, "/", ""}); });
  guard.join();
  EXPECT_EQ(t.host.window("product"), nullptr) << "window work waits for the main thread";
  t.host.run_posted();
  ASSERT_NE(t.host.window("product"), nullptr);
  EXPECT_TRUE(t.host.window("product")->is_visible());
}

TEST(QuietLaunch, OnlyTheExactArgumentCounts) {
  struct Case {
    std::vector<std::string> args;
    bool quiet;
  };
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

TEST(Setup, QuietLaunchShowsNothingAndAnOrdinaryOneShowsTheProductWindow) {
  {
    TestApp t({"zelko-desktop", "--autostart"});
    ASSERT_TRUE(setup(t.app));
    EXPECT_EQ(t.host.window("product"), nullptr);
    ASSERT_NE(t.app.preferences, nullptr);
  }
  {
    TestApp t;
    ASSERT_TRUE(setup(t.app));
    ASSERT_NE(t.host.window("product"), nullptr);
    EXPECT_TRUE(t.host.window("product")->is_visible());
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

TEST(Setup, AnApiBaseUrlWithoutHostStopsBeforeAnyWindow) {
  TestApp t;
  t.config.api_environment = ApiEnvironment::Production;
  t.config.api_host_production = "";
  const auto r = setup(t.app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The native API base URL has no host");
  EXPECT_TRUE(t.host.log.empty());
  EXPECT_EQ(t.app.native_api, nullptr);
}

TEST(Setup, BuildsTheApiStateWithAPersistentDeviceIdentifier) {
  std::string first;
  {
    TestApp t({"zelko-desktop", "--autostart"});
    ASSERT_TRUE(setup(t.app));
    ASSERT_NE(t.app.native_api, nullptr);
    first = t.app.native_api->device_id;
    EXPECT_EQ(first.size(), 36u);
    EXPECT_TRUE(t.app.native_api->reachable());
    // The same folder on the next start gives the same identifier.
    TestApp again({"zelko-desktop", "--autostart"});
    again.app.dirs = t.app.dirs;
    ASSERT_TRUE(setup(again.app));
    EXPECT_EQ(again.app.native_api->device_id, first);
  }
}

}  // namespace
}  // namespace zelko
