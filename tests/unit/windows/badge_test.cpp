#include "windows/badge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fakes/test_app.hpp"
#include "platform/linux/launcher_badge.hpp"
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

// A listener that appears while a new count is being sent must end up with that count,
// not the one it replaced.
TEST(LauncherBadge, AResendForANewListenerNeverOvertakesANewerCount) {
  using namespace std::chrono_literals;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<std::int64_t>> sent;
  bool release = false;
  platform::gtk::LauncherBadge badge([&](std::optional<std::int64_t> count) -> platform::Status {
    std::unique_lock lock(mutex);
    sent.push_back(count);
    changed.notify_all();
    if (sent.size() == 1) changed.wait_for(lock, 10s, [&] { return release; });  // a slow send
    return {};
  });
  std::thread setter([&] { EXPECT_TRUE(badge.set_count(5)); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !sent.empty(); }));
  }
  std::thread listener([&] { badge.resend(); });
  {
    // Room for a re-send that does not wait for the slow send to go out before it.
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 200ms, [&] { return sent.size() > 1; });
    release = true;
  }
  changed.notify_all();
  setter.join();
  listener.join();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent.back(), 5);
}

}  // namespace
}  // namespace zelko
