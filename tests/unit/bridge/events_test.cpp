/*
 * Emits events into a fake host that records them, then reads back their number and payload text.
 * Delivery through the product window needs that window to exist, and listening depends on the
 * page a window shows at the time.
 */
#include "bridge/events.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/test_app.hpp"
#include "windows/product_window.hpp"

namespace zelko {
namespace {

TEST(Events, ThroughTheProductWindowOnlyWhileItExists) {
  testing::TestApp t;
  // Having no window is not an error: the call succeeds and the event is dropped.
  ASSERT_TRUE(emit_through_product(t.host, "native-reachability", false));
  EXPECT_TRUE(t.host.events.empty());
  ASSERT_TRUE(show_product_window(t.app, SettingsView::Closed));
  ASSERT_TRUE(emit_through_product(t.host, "native-reachability", false));
  ASSERT_EQ(t.host.events.size(), 1u);
  EXPECT_EQ(t.host.events[0].payload, "false");
}

TEST(Events, PayloadsAreCompactJsonAndKeepOrderPerThread) {
  testing::TestApp t;
  nlohmann::ordered_json progress;
  progress["chunkLength"] = 512;
  progress["contentLength"] = nullptr;
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(emit(t.host, "native-update-progress", progress));
  });
  worker.join();
  ASSERT_EQ(t.host.events.size(), 100u);
  EXPECT_EQ(t.host.events[0].payload, R"({"chunkLength":512,"contentLength":null})");
  // The JSON library's dump throws on invalid UTF-8 by default, so emitting this byte has to
  // handle it and still produce valid JSON.
  ASSERT_TRUE(emit(t.host, "native-shell-error", "bad \xff text"));
  EXPECT_TRUE(nlohmann::json::accept(t.host.events.back().payload));
}

TEST(Events, OnlyPagesGrantedListeningReceiveThem) {
  testing::TestApp t;
  auto product = *show_product_window(t.app, SettingsView::Closed);
  auto shell = *t.host.create_window(t.config.shell_window);
  EXPECT_TRUE(may_listen(t.config, *product));
  EXPECT_TRUE(may_listen(t.config, *shell));
  // The same window loses the right once its address changes, so the answer cannot be kept from
  // its creation.
  t.host.window("product")->set_page_url("https://elsewhere.example/");
  EXPECT_FALSE(may_listen(t.config, *product));
  t.host.window("shell")->set_page_url(std::string(t.config.web_app_origin) + "/");
  EXPECT_FALSE(may_listen(t.config, *shell));
}

}  // namespace
}  // namespace zelko
