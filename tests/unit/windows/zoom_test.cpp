/*
 * Checks that a zoom change passes through memory, the preferences file, the product window and an
 * event, in that order, so a failure at one stage leaves the earlier ones done and the later ones
 * untouched. The percentage is held between 80 and 150. ZoomApp starts at a chosen value, with or
 * without a product window, and reads back what was stored, saved and announced.
 */
#include "windows/zoom.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/test_app.hpp"
#include "prefs/native_preferences.hpp"
#include "prefs/preferences_file.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"
#include "windows/product_window.hpp"

namespace zelko {
namespace {

using testing::TestApp;
using testing::error_of;

struct ZoomApp : TestApp {
  explicit ZoomApp(std::uint16_t zoom, bool with_window = true) {
    app.state.preferences = std::make_unique<PreferencesState>(NativePreferences{.zoom_percent = zoom});
    if (with_window) {
      // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
      // used in a constructor.
      EXPECT_TRUE(show_product_window(app, SettingsView::Closed));
    }
  }
  std::uint16_t stored() const { return app.state.preferences->get().zoom_percent; }
  // Reads the file afresh, so it shows what reached the disk and not what memory holds.
  std::optional<NativePreferences> saved() const {
    return read_preferences(testing::read_file(dir / "desktop-preferences.json"));
  }
  // Keeps the order of sending and any repeats, so the list can be compared step by step with the
  // results.
  std::vector<std::uint16_t> announced() const {
    std::vector<std::uint16_t> zooms;
    for (const auto& e : host.events_named("native-preferences-changed"))
      zooms.push_back(nlohmann::json::parse(e.payload).at("zoomPercent").get<std::uint16_t>());
    return zooms;
  }
};

TEST(Zoom, StepsStayWithinTheLimitsAndEachStepIsStoredAppliedAndAnnounced) {
  ZoomApp t(100);
  std::vector<std::uint16_t> results;
  // Five steps lead from 100 to 150, and the sixth is held at the limit but still succeeds.
  for (int i = 0; i < 6; ++i) {
    auto r = update_zoom(t.app, +10);
    ASSERT_TRUE(r) << r.error();
    results.push_back(r->zoom_percent);
  }
  EXPECT_EQ(results, (std::vector<std::uint16_t>{110, 120, 130, 140, 150, 150}));
  EXPECT_EQ(t.announced(), results) << "the sixth step announces 150 again";
  EXPECT_DOUBLE_EQ(t.host.window("product")->zoom(), 1.5);
  EXPECT_EQ(t.saved()->zoom_percent, 150);

  ZoomApp low(80);
  // The step to 70 is held at 80, yet the value is still saved and announced.
  ASSERT_TRUE(update_zoom(low.app, -10));
  EXPECT_EQ(low.stored(), 80);
  EXPECT_EQ(low.saved()->zoom_percent, 80);
  EXPECT_EQ(low.announced(), (std::vector<std::uint16_t>{80}));

  ZoomApp actual(130);
  ASSERT_TRUE(set_zoom_percent(actual.app, 100));
  EXPECT_DOUBLE_EQ(actual.host.window("product")->zoom(), 1.0);
  EXPECT_EQ(actual.saved()->zoom_percent, 100);
  EXPECT_EQ(actual.announced(), (std::vector<std::uint16_t>{100}));
}

TEST(Zoom, WithoutTheProductWindowItIsSavedQuietlyAndTheNextWindowOpensAtIt) {
  ZoomApp t(100, /*with_window=*/false);
  ASSERT_TRUE(update_zoom(t.app, +10));
  EXPECT_EQ(t.saved()->zoom_percent, 110);
  EXPECT_TRUE(t.announced().empty());
  ASSERT_TRUE(show_product_window(t.app, SettingsView::Closed));
  EXPECT_DOUBLE_EQ(t.host.window("product")->zoom(), 1.1);
}

TEST(Zoom, FailuresSayWhatFailedAndAnnounceNothing) {
  {
    TestApp t;  // before start-up built the preferences
    EXPECT_EQ(error_of(update_zoom(t.app, 10)), "Desktop preferences are unavailable");
    EXPECT_EQ(error_of(set_zoom_percent(t.app, 100)), "Desktop preferences are unavailable");
  }
  {
    ZoomApp t(100);
    // Set once the window is up, so the failure hits the update and not the zoom applied on first
    // showing.
    t.host.window("product")->fail_zoom = "The web view refused the zoom";
    EXPECT_EQ(error_of(update_zoom(t.app, 10)), "The web view refused the zoom");
    EXPECT_EQ(t.stored(), 110);
    EXPECT_EQ(t.saved()->zoom_percent, 110) << "stored and saved before the window";
    EXPECT_TRUE(t.announced().empty());
  }
  {
    ZoomApp t(100);
    // Redirected after the window was shown, so only the save that follows runs into it.
    t.app.dirs.config = t.dir / "not-a-folder";
    testing::write_file(t.app.dirs.config, "");  // a file where the folder should be
    const auto r = update_zoom(t.app, 10);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("not-a-folder"), std::string::npos) << r.error();
    EXPECT_EQ(t.stored(), 110) << "memory keeps the new zoom";
    EXPECT_DOUBLE_EQ(t.host.window("product")->zoom(), 1.0) << "the window is left alone";
    EXPECT_TRUE(t.announced().empty());
  }
}

}  // namespace
}  // namespace zelko
