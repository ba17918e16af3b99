/*
 * Runs the get and set preference commands by name on a test application with its product window
 * open. Setting a record touches several places in a fixed order: the login registration is
 * queried, then the record is stored in memory, saved to the file, applied as the window's zoom
 * and announced in an event. The failure cases show this order by breaking one step at a time and
 * checking which effects are already there.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/commands.hpp"
#include "fakes/test_app.hpp"
#include "prefs/native_preferences.hpp"
#include "prefs/preferences_file.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"
#include "windows/product_window.hpp"

namespace zelko {
namespace {

using nlohmann::json;
using testing::TestApp;
using testing::error_of;

// The preferences must be in place before the window is shown, because it takes its first zoom
// from them: a test starting at 110 percent finds a zoom of 1.1 before any command.
struct PrefsApp : TestApp {
  explicit PrefsApp(NativePreferences initial = {}) {
    app.state.preferences = std::make_unique<PreferencesState>(initial);
    EXPECT_TRUE(show_product_window(app, SettingsView::Closed));
  }
  bridge::Reply call(std::string_view name, json args = json::object()) {
    return bridge::find_command(name)->run(app, args, "product");
  }
  bridge::Reply set(json preferences) { return call("set_native_preferences", {{"preferences", preferences}}); }
  std::string file() const { return testing::read_file(dir / "desktop-preferences.json"); }
};

TEST(NativePreferencesCommands, StoreSaveApplyAndAnnounceTheNormalisedRecord) {
  PrefsApp t;
  // The zoom of 95 is normalised to 90, and the two keys left out take their defaults. The reply,
  // the file, the window and the event must all carry the normalised value.
  const auto r = t.set({{"zoomPercent", 95}, {"closeToTray", false}, {"launchAtLogin", true}});
  ASSERT_TRUE(r) << r.error();
  // Compared as text, so the order of the keys counts too.
  const std::string expected =
      R"({"zoomPercent":90,"closeToTray":false,"reduceMotion":false,"launchAtLogin":true,"automaticUpdates":true})";
  EXPECT_EQ(r->dump(), expected);
  EXPECT_EQ(t.call("get_native_preferences")->dump(), expected);
  EXPECT_EQ(t.file(), "{\n  \"zoomPercent\": 90,\n  \"closeToTray\": false,\n  \"reduceMotion\": false,\n"
                      "  \"launchAtLogin\": true,\n  \"automaticUpdates\": true\n}");
  EXPECT_DOUBLE_EQ(t.host.window("product")->zoom(), 0.9);
  EXPECT_TRUE(t.autostart.registered);
  const auto events = t.host.events_named("native-preferences-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, expected);
}

TEST(NativePreferencesCommands, AMissingKeyTakesItsDefaultNotTheCurrentValue) {
  PrefsApp t({.zoom_percent = 130, .close_to_tray = false, .launch_at_login = true});
  // Set by hand so that the check below proves a removal; otherwise it would pass with nothing
  // done.
  t.autostart.registered = true;
  ASSERT_TRUE(t.set({{"reduceMotion", true}}));
  // Only reduceMotion was sent, so the zoom of 130 and the other two settings fall back to their
  // defaults.
  EXPECT_EQ(t.app.state.preferences->get(), (NativePreferences{.reduce_motion = true}));
  EXPECT_FALSE(t.autostart.registered) << "launch at login was turned off";
  EXPECT_DOUBLE_EQ(t.host.window("product")->zoom(), 1.0);
}

// Each failure stops the command where it happens; nothing after it runs.
TEST(NativePreferencesCommands, FailuresReplyWithTheirTextAndStopThere) {
  const NativePreferences before{.zoom_percent = 110};
  const NativePreferences wanted{.zoom_percent = 140, .reduce_motion = true};
  const json wanted_json = {{"zoomPercent", 140}, {"reduceMotion", true}};
  {
    PrefsApp t(before);
    // The query comes before the record is stored, so memory, file and zoom all keep their old
    // state.
    t.autostart.fail_query = "the autostart folder is unreadable";
    EXPECT_EQ(error_of(t.set(wanted_json)), "the autostart folder is unreadable");
    EXPECT_EQ(t.app.state.preferences->get(), before) << "nothing is stored";
    EXPECT_FALSE(std::filesystem::exists(t.dir / "desktop-preferences.json"));
    EXPECT_DOUBLE_EQ(t.host.window("product")->zoom(), 1.1);
  }
  {
    PrefsApp t(before);
    // A plain file as the configuration folder makes the save fail after memory already holds the
    // new record.
    t.app.dirs.config = t.dir / "not-a-folder";
    testing::write_file(t.app.dirs.config, "");
    const auto r = t.set(wanted_json);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("not-a-folder"), std::string::npos) << r.error();
    EXPECT_EQ(t.app.state.preferences->get(), wanted) << "memory holds the new record";
    EXPECT_EQ(t.call("get_native_preferences")->at("zoomPercent"), 140);
    // The zoom follows the save, so the window stays at 110 percent although memory says 140.
    EXPECT_DOUBLE_EQ(t.host.window("product")->zoom(), 1.1);
    EXPECT_TRUE(t.host.events_named("native-preferences-changed").empty());
  }
  {
    PrefsApp t(before);
    // Fails the last step before the event, so the record is kept but not announced.
    t.host.window("product")->fail_zoom = "The web view refused the zoom";
    EXPECT_EQ(error_of(t.set(wanted_json)), "The web view refused the zoom");
    EXPECT_EQ(read_preferences(t.file()), wanted) << "stored and saved before the zoom";
    EXPECT_TRUE(t.host.events_named("native-preferences-changed").empty());
  }
  {
    // The base TestApp is used because PrefsApp would create the preferences.
    TestApp t;  // before start-up built the preferences
    ASSERT_TRUE(show_product_window(t.app, SettingsView::Closed));
    EXPECT_EQ(error_of(bridge::find_command("get_native_preferences")->run(t.app, json::object(), "product")),
              "Desktop preferences are unavailable");
  }
}

TEST(NativePreferencesCommands, RefuseARecordTheFileCouldNotHold) {
  // These are refused, not normalised: 95 is moved to a nearby step, but 70000 is not brought into
  // range. 12.5 is not a whole number, and "yes" is not a boolean.
  for (const json& bad : {json{{"zoomPercent", -1}}, json{{"zoomPercent", 70000}},
                          json{{"zoomPercent", 12.5}}, json{{"closeToTray", "yes"}}}) {
    PrefsApp t;
    EXPECT_EQ(error_of(t.set(bad)),
              "Invalid argument preferences for the set_native_preferences command: expected a "
              "desktop preferences object")
        << bad.dump();
    EXPECT_TRUE(t.autostart.calls.empty()) << "refused before anything is touched";
  }
}

}  // namespace
}  // namespace zelko
