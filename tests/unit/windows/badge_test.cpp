#include "windows/badge.hpp"

#include <gtest/gtest.h>

#include "fakes/test_app.hpp"
#include "windows/product_window.hpp"

namespace zelko {
namespace {

TEST(UnreadBadge, ShowsPositiveCountsAndClearsTheRest) {
  struct Case {
    std::optional<std::int64_t> rooms;
    std::optional<std::int64_t> shown;
  };
  const Case cases[] = {{3, 3}, {1500, 1500}, {0, std::nullopt}, {-1, std::nullopt},
                        {std::nullopt, std::nullopt}, {INT64_MAX, INT64_MAX}};
  testing::TestApp t;
  ASSERT_TRUE(show_product_window(t.app, SettingsView::Closed));
  for (const auto& c : cases) {
    t.badge.shown = 99;
    ASSERT_TRUE(set_unread_badge(t.app, c.rooms));
    EXPECT_EQ(t.badge.shown, c.shown);
  }
}

TEST(UnreadBadge, NeedsTheProductWindowAndReportsTheDocksRefusal) {
  testing::TestApp t;
  auto r = set_unread_badge(t.app, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The workspace window is not open");
  EXPECT_EQ(t.badge.updates, 0) << "the badge keeps its last value";

  ASSERT_TRUE(show_product_window(t.app, SettingsView::Closed));
  ASSERT_TRUE(t.host.window("product")->hide());  // hidden to the tray still counts
  ASSERT_TRUE(set_unread_badge(t.app, 2));
  t.badge.fail = "No bus";
  r = set_unread_badge(t.app, 4);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The Dock badge could not be set: No bus");
}

}  // namespace
}  // namespace zelko
