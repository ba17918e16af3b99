/*
 * Drives the product window and its fallback shell against a fake host that records windows, calls
 * and events, so that order can be checked as well as outcome. The tests follow
 * show_product_window from creating a window, or taking over a preloaded one, to later calls that
 * bring the same window forward. Others cover recorded geometry, a refused zoom and the shell's
 * page policies. The parameterised cases make show_available_window fail and look for the reason
 * in the log and, where there is a shell, in the event sent to it. TestApp starts with neither
 * preferences nor windows, so a test sets up what it needs before its first call.
 */
#include "windows/product_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "fakes/test_app.hpp"
#include "prefs/native_preferences.hpp"
#include "support/log_capture.hpp"

namespace zelko {
namespace {

using testing::TestApp;

// The label must name a window the host already has, because the result of window() is
// dereferenced unchecked. The list is returned by value, so later calls on the window do not
// change it.
std::vector<std::string> calls_of(testing::FakeHost& host, std::string_view label) {
  return host.window(label)->calls;
}

TEST(ShowProductWindow, FirstShowCreatesHiddenRestoresZoomsThenShowsAndHidesTheShell) {
  TestApp t;
  // The preferences have to be in place before the window is shown: 120 percent becomes the factor
  // 1.2 checked below.
  t.app.state.preferences = std::make_unique<PreferencesState>(NativePreferences{.zoom_percent = 120});
  ASSERT_TRUE(t.host.create_window(t.config.shell_window));

  auto window = show_product_window(t.app, SettingsView::Closed);
  ASSERT_TRUE(window) << window.error();

  auto product = t.host.window("product");
  EXPECT_EQ(product->options().page, "index.html");
  // The options keep the window hidden at creation, yet is_visible() is true further down: it
  // appears through show(), after the zoom has been applied.
  EXPECT_FALSE(product->options().visible);
  EXPECT_EQ(product->options().width, 1280);
  EXPECT_EQ(product->options().height, 840);
  EXPECT_EQ(product->options().min_width, 1000);
  EXPECT_EQ(product->options().min_height, 720);
  EXPECT_DOUBLE_EQ(product->zoom(), 1.2);
  // Zoom is applied while hidden, and the window is shown and focused last.
  const auto calls = calls_of(t.host, "product");
  // Both searches return the first match in the same vector, so comparing the iterators compares
  // the order of the calls. The two checks against end() come first, since a missing call would
  // make that comparison meaningless.
  const auto zoom = std::ranges::find(calls, "zoom");
  const auto show = std::ranges::find(calls, "show");
  ASSERT_NE(zoom, calls.end());
  ASSERT_NE(show, calls.end());
  EXPECT_LT(zoom, show);
  EXPECT_TRUE(product->is_visible());
  EXPECT_TRUE(product->focused());
  EXPECT_FALSE(t.host.window("shell")->is_visible());
  EXPECT_TRUE(t.host.events.empty());
}

// A preloaded window is the one shown, taken as just made the first time only: zoomed and
// restored then, and told of a settings request its address could not carry.
TEST(ShowProductWindow, APreloadedWindowIsShownAsIfJustMadeTheFirstTime) {
  TestApp t;
  t.app.state.preferences = std::make_unique<PreferencesState>(NativePreferences{.zoom_percent = 130});
  ASSERT_TRUE(t.host.create_window(t.config.shell_window));
  // The shell is made visible here so that finding it hidden later proves that show_product_window
  // hid it.
  ASSERT_TRUE(t.host.window("shell")->show());
  // Preloading creates the window and loads its page, but neither zooms nor shows it, although the
  // preferences already say 130.
  auto preloaded = preload_product_window(t.app);
  ASSERT_TRUE(preloaded) << preloaded.error();
  auto product = t.host.window("product");
  EXPECT_EQ(product->calls, (std::vector<std::string>{"load"}));
  EXPECT_FALSE(product->is_visible());
  EXPECT_DOUBLE_EQ(product->zoom(), 1.0) << "zoom waits for the preferences, loaded by setup";

  auto shown = show_product_window(t.app, SettingsView::Requested);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(shown->get(), product.get());
  EXPECT_EQ(t.host.log.size(), 2u) << "the shell and the product window, made once";
  EXPECT_EQ(product->calls, (std::vector<std::string>{"load", "zoom", "show", "focus"}));
  EXPECT_DOUBLE_EQ(product->zoom(), 1.3);
  EXPECT_TRUE(product->is_visible());
  EXPECT_FALSE(t.host.window("shell")->is_visible());
  ASSERT_EQ(t.host.events.size(), 1u);
  EXPECT_EQ(t.host.events[0].name, "native-settings-requested");

  // From now on it is the existing window, brought forward.
  ASSERT_TRUE(product->hide());
  // With the record cleared, the list holds just the calls of this second showing: no zoom this
  // time. The event count stays at 1 because Closed asks for no settings.
  product->calls.clear();
  ASSERT_TRUE(show_product_window(t.app, SettingsView::Closed));
  EXPECT_EQ(product->calls, (std::vector<std::string>{"show", "focus"}));
  EXPECT_EQ(t.host.events.size(), 1u);
}

TEST(ShowProductWindow, SettingsTravelInTheAddressAtCreationAndAsAnEventLater) {
  TestApp t;
  // A request takes one route or the other. Here there is no window yet, so the query string
  // carries it and no event is sent; the second call finds the window and sends one event instead.
  ASSERT_TRUE(show_product_window(t.app, SettingsView::Requested));
  EXPECT_EQ(t.host.window("product")->options().page, "index.html?desktop-settings=open");
  EXPECT_TRUE(t.host.events.empty());

  ASSERT_TRUE(show_product_window(t.app, SettingsView::Requested));
  ASSERT_EQ(t.host.events.size(), 1u);
  EXPECT_EQ(t.host.events[0].name, "native-settings-requested");
  EXPECT_EQ(t.host.events[0].payload, "null");
  EXPECT_EQ(t.host.log.size(), 1u) << "an existing window is not created again";
}

// The shell's error is stale once the product window is up again: the window that was hidden
// for a page that kept crashing comes back, and the shell that said so goes.
TEST(ShowProductWindow, BringingAnExistingWindowForwardHidesAShellShowingAnError) {
  testing::LogCapture logged;
  TestApp t;
  auto shell = t.host.create_window(t.config.shell_window);
  ASSERT_TRUE(shell);
  ASSERT_TRUE(show_product_window(t.app, SettingsView::Closed));
  ASSERT_TRUE(t.host.window("product")->hide());
  show_shell_with_error(t.app, std::string(kPageFailedText));
  // Confirms the starting point: if the shell were not visible now, finding it hidden below would
  // prove nothing.
  ASSERT_TRUE((*shell)->is_visible());

  ASSERT_TRUE(show_product_window(t.app, SettingsView::Closed));
  EXPECT_TRUE(t.host.window("product")->is_visible());
  EXPECT_FALSE((*shell)->is_visible());

  // A shell that cannot be hidden is only a warning; the window is still there.
  ASSERT_TRUE((*shell)->show());
  // The text set here is what the fake's hide() fails with, and it must come out behind the
  // warning prefix while show_product_window still succeeds.
  t.host.window("shell")->fail_hide = "The shell could not be hidden";
  ASSERT_TRUE(show_product_window(t.app, SettingsView::Closed));
  EXPECT_NE(logged.text().find("[WARN] could not hide the fallback shell: The shell could not be hidden"),
            std::string::npos)
      << logged.text();
}

TEST(ShowProductWindow, RecordedGeometryIsPutBack) {
  TestApp t;
  // The stream is a temporary that is destroyed at the end of this statement, so the text is
  // flushed and the file closed before the store is constructed on it.
  std::ofstream(t.dir / ".window-state.json")
      << R"({"product":{"width":1100,"height":760,"x":40,"y":30,"hasPosition":true,)"
         R"("maximized":false,"visible":false,"decorated":true,"fullscreen":false}})";
  WindowStateStore store(t.dir / ".window-state.json");
  // A second App is needed to put this store among the services. It takes its platform from the
  // TestApp, so the window it creates still turns up in t.host.
  App app{.services = {.config = t.config,
                       .window_state = store,
                       .make_updater = {},
                       .tasks = t.tasks,
                       .clock = t.clock},
          .platform = t.app.platform,
          .dirs = t.app.dirs,
          .args = t.app.args};
  ASSERT_TRUE(show_product_window(app, SettingsView::Closed));
  const auto state = t.host.window("product")->state();
  // The recorded 1100 by 760 differs from the default 1280 by 840 and lies above the minimum of
  // 1000 by 720, so these numbers can only have come from the file.
  EXPECT_EQ(state.width, 1100);
  EXPECT_EQ(state.height, 760);
  EXPECT_EQ(state.x, 40);
  EXPECT_TRUE(t.host.window("product")->is_visible()) << "visibility is not taken from the record";
}

TEST(ShowProductWindow, AZoomFailureStillShowsTheWindowAtNormalZoom) {
  TestApp t;
  t.app.state.preferences = std::make_unique<PreferencesState>(NativePreferences{.zoom_percent = 130});
  // Set on the host, because the window that is to refuse the zoom does not exist yet.
  t.host.fail_zoom = "The web view refused the zoom";
  ASSERT_TRUE(show_product_window(t.app, SettingsView::Closed));
  EXPECT_TRUE(t.host.window("product")->is_visible());
  EXPECT_DOUBLE_EQ(t.host.window("product")->zoom(), 1.0);
  EXPECT_EQ(t.app.state.preferences->get().zoom_percent, 130) << "the stored preference is unchanged";
}

TEST(ShellWindow, IsTheConfiguredWindowHeldToItsOwnPage) {
  TestApp t;
  const auto o = shell_window_options(t.app);
  EXPECT_EQ(o.label, "shell");
  EXPECT_EQ(o.page, "shell.html");
  EXPECT_FALSE(o.visible);
  ASSERT_TRUE(o.navigation_policy);
  ASSERT_TRUE(o.new_window_policy);
  EXPECT_EQ(o.navigation_policy("zelko-asset://localhost/shell.html"), platform::NavigationDecision::Allow);
  EXPECT_EQ(o.navigation_policy("https://example.com/"), platform::NavigationDecision::Refuse);
  o.new_window_policy("https://example.com/");
  EXPECT_TRUE(t.opener.opened.empty()) << "the shell hands nothing to the browser";
}

// One way for the product window to be unavailable. The two failure flags exclude each other: with
// both set, the first show that prepares the existing window would itself fail to create it.
struct FallbackCase {
  const char* name;
  bool fail_create;
  bool fail_show_existing;
  bool with_shell;
};

class ShowAvailableWindow : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(ShowAvailableWindow, FallsBackToTheShellWithTheReason) {
  const auto& c = GetParam();
  TestApp t;
  if (c.with_shell) {
    ASSERT_TRUE(t.host.create_window(t.config.shell_window));
  }
  std::string reason;
  if (c.fail_create) {
    t.host.fail_create = reason = "The window could not be created";
  }
  if (c.fail_show_existing) {
    // The window is created and hidden first, so that the failure set next hits the showing of an
    // existing window and not its creation.
    ASSERT_TRUE(show_product_window(t.app, SettingsView::Closed));
    ASSERT_TRUE(t.host.window("product")->hide());
    t.host.window("product")->fail_show = reason = "The window could not be shown";
  }

  // Capture starts after the setup, so the log holds what show_available_window writes and nothing
  // from the calls above.
  testing::LogCapture logged;
  show_available_window(t.app);

  // The error is logged before the shell says it.
  const std::string log = logged.text();
  const auto failed = log.find("[ERROR] could not open the product window: " + reason + "\n");
  EXPECT_NE(failed, std::string::npos) << log;
  const auto unavailable = log.find("[ERROR] the fallback shell is unavailable\n");
  // Both sides are booleans: the line must be there exactly when there is no shell.
  EXPECT_EQ(unavailable != std::string::npos, !c.with_shell) << log;
  if (!c.with_shell) {
    EXPECT_LT(failed, unavailable);
    EXPECT_TRUE(t.host.events.empty());
    // The remaining checks dereference the shell, which this case does not have.
    return;
  }
  auto shell = t.host.window("shell");
  EXPECT_TRUE(shell->is_visible());
  EXPECT_TRUE(shell->focused());
  ASSERT_EQ(t.host.events.size(), 1u);
  EXPECT_EQ(t.host.events[0].name, "native-shell-error");
  // The payload is JSON, hence the added quotes. The reasons used here contain no character that
  // JSON would escape.
  EXPECT_EQ(t.host.events[0].payload, "\"" + reason + "\"");
  // A product window that exists but could not be shown stays, to be retried.
  EXPECT_EQ(t.host.window("product") != nullptr, c.fail_show_existing);
}

// The flags are fail_create, fail_show_existing and with_shell, in that order. The name becomes
// part of the test's name, so it must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShowAvailableWindow,
    ::testing::Values(FallbackCase{"CreationFails", true, false, true},
                      FallbackCase{"ExistingCannotBeShown", false, true, true},
                      FallbackCase{"NoShellEither", true, false, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zelko
