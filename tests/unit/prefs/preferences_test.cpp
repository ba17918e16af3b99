#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "fakes/test_app.hpp"
#include "prefs/launch_at_login.hpp"
#include "prefs/native_preferences.hpp"
#include "prefs/preferences_file.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"

namespace zelko {
namespace {

using testing::TestApp;

constexpr std::string_view kDefaultFile =
    "{\n"
    "  \"zoomPercent\": 100,\n"
    "  \"closeToTray\": true,\n"
    "  \"reduceMotion\": false,\n"
    "  \"launchAtLogin\": false,\n"
    "  \"automaticUpdates\": true\n"
    "}";

TEST(ZoomRule, ClampsThenRoundsDownToTens) {
  const std::pair<std::uint16_t, std::uint16_t> rows[] = {
      {0, 80},    {79, 80},   {80, 80},   {89, 80},   {95, 90},    {100, 100},
      {125, 120}, {149, 140}, {150, 150}, {151, 150}, {65535, 150},
  };
  for (const auto& [given, normal] : rows) EXPECT_EQ(normalize_zoom_percent(given), normal) << given;
}

// What start-up makes of each file: invalid files give the defaults whole.
TEST(PreferencesFile, LoadsValidFilesAndFallsBackToDefaultsOnAnyFault) {
  const NativePreferences defaults{};
  struct Row {
    const char* text;  // nullptr: no file
    NativePreferences loaded;
  };
  const Row rows[] = {
      {nullptr, defaults},
      {"{}", defaults},
      {R"({"zoomPercent": 125})", {.zoom_percent = 120}},
      {R"( {"closeToTray": false, "launchAtLogin": true, "other": [1, {"x": 2}]} )",
       {.close_to_tray = false, .launch_at_login = true}},
      {R"({"zoomPercent":150,"closeToTray":false,"reduceMotion":true,"launchAtLogin":true,"automaticUpdates":false})",
       {150, false, true, true, false}},
      {R"({"zoomPercent": 10})", {.zoom_percent = 80}},
      {R"({"zoomPercent": 70000})", defaults},
      {R"({"zoomPercent": -1})", defaults},
      {R"({"zoomPercent": 12.5})", defaults},
      {R"({"zoomPercent": 100.0})", defaults},
      {R"({"zoomPercent": "120"})", defaults},
      {R"({"zoomPercent": null})", defaults},
      {R"({"reduceMotion": 1})", defaults},
      {R"({"zoomPercent": 120, "zoomPercent": 130})", defaults},
      {R"({"zoomPercent": 120,})", defaults},
      {R"({"zoomPercent": 120} x)", defaults},
      {R"({"zoomPercent": 120}{})", defaults},
      {R"([{"zoomPercent": 120}])", defaults},
      {"", defaults},
  };
  for (const auto& row : rows) {
    TestApp t;
    const auto file = t.dir / "desktop-preferences.json";
    if (row.text) testing::write_file(file, row.text);
    EXPECT_EQ(load_preferences(t.app), row.loaded) << (row.text ? row.text : "(no file)");
    if (row.text) {
      EXPECT_EQ(testing::read_file(file), row.text) << "loading never rewrites";
    }
  }
}

TEST(PreferencesFile, WritesThePrettyFormWithTheDefaultPermissions) {
  TestApp t;
  const mode_t old_mask = umask(027);
  const auto saved = save_preferences(t.app, {});
  umask(old_mask);
  ASSERT_TRUE(saved) << saved.error();
  const auto file = t.dir / "desktop-preferences.json";
  EXPECT_EQ(testing::read_file(file), kDefaultFile);
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "0666 less the umask";

  ASSERT_TRUE(save_preferences(t.app, {.zoom_percent = 130, .reduce_motion = true}));
  EXPECT_EQ(read_preferences(testing::read_file(file)),
            (NativePreferences{.zoom_percent = 130, .reduce_motion = true}));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(t.dir)) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

// Something in the file's place that cannot be replaced (works even for root, who may write
// into any folder): the error names the file and the system's reason, and it stays.
TEST(PreferencesFile, ReportsWhyItCouldNotWrite) {
  TestApp t;
  const auto file = t.dir / "desktop-preferences.json";
  std::filesystem::create_directories(file / "kept");
  const auto saved = save_preferences(t.app, {.zoom_percent = 140});
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find(file.string()), std::string::npos) << saved.error();
  EXPECT_NE(saved.error().find("Is a directory"), std::string::npos) << saved.error();
  EXPECT_TRUE(std::filesystem::exists(file / "kept"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(t.dir)) ++entries;
  EXPECT_EQ(entries, 1u) << "the temporary file is removed";
}

TEST(PreferencesFile, NeedsAConfigurationFolder) {
  TestApp t;
  t.app.dirs.config.clear();
  EXPECT_EQ(load_preferences(t.app), NativePreferences{});
  const auto saved = save_preferences(t.app, {});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "The application configuration folder could not be determined");
}

TEST(PreferencesFile, RecordsInThePagesShapeKeepTheFileOrder) {
  EXPECT_EQ(preferences_json({.zoom_percent = 90}).dump(),
            R"({"zoomPercent":90,"closeToTray":true,"reduceMotion":false,"launchAtLogin":false,"automaticUpdates":true})");
}

// The registration is only touched when it differs from the wish, and a failed query
// stops everything.
TEST(LaunchAtLogin, ChangesTheRegistrationOnlyWhenItDiffers) {
  using Calls = std::vector<std::string>;
  struct Row {
    bool registered;
    bool enabled;
    std::string fail_query, fail_enable, fail_disable;
    Calls calls;
    std::string error;
    bool registered_after;
  };
  const Row rows[] = {
      {false, true, "", "", "", {"is_enabled", "enable"}, "", true},
      {true, true, "", "", "", {"is_enabled"}, "", true},
      {true, false, "", "", "", {"is_enabled", "disable"}, "", false},
      {false, false, "", "", "", {"is_enabled"}, "", false},
      {false, true, "no autostart folder", "", "", {"is_enabled"}, "no autostart folder", false},
      {true, false, "no autostart folder", "", "", {"is_enabled"}, "no autostart folder", true},
      {false, true, "", "disk full", "", {"is_enabled", "enable"}, "disk full", false},
      {true, false, "", "", "read-only", {"is_enabled", "disable"}, "read-only", true},
  };
  for (const auto& row : rows) {
    testing::FakeAutostart service;
    service.registered = row.registered;
    service.fail_query = row.fail_query;
    service.fail_enable = row.fail_enable;
    service.fail_disable = row.fail_disable;
    const auto r = apply_launch_at_login(service, row.enabled);
    const std::string label = std::to_string(row.registered) + "->" + std::to_string(row.enabled);
    EXPECT_EQ(service.calls, row.calls) << label;
    EXPECT_EQ(testing::error_of(r), row.error) << label;
    EXPECT_EQ(service.registered, row.registered_after) << label;
  }
}

}  // namespace
}  // namespace zelko
