/*
 * Checks how native intents reach the page and how the newest navigation is kept until the page
 * confirms it. dispatch_intent brings up the product window and emits a native-intent event. Place
 * and Open get a delivery number and stay pending, while Back and Find are sent without one. The
 * page reads the pending delivery with one command and clears it with another that names its
 * number, so a navigation is not lost if the page missed the event.
 */
#include "pages/pending_navigation.hpp"

#include <gtest/gtest.h>

#include "bridge/commands.hpp"
#include "fakes/test_app.hpp"
#include "support/log_capture.hpp"

namespace zelko {
namespace {

using nlohmann::json;
using testing::TestApp;

// An app with the pending navigation state filled in, and helpers that act as the product page.
struct NavigationApp {
  NavigationApp() { t.app.state.pending_navigation = std::make_unique<PendingNavigation>(); }

  // Sends a command as the product page would and returns its reply. The reply must come before
  // dispatch returns, because the callback writes to a local variable.
  bridge::Reply call(const std::string& command, json args = json::object()) {
    // Starts as an error, so if no reply comes, value() throws and the test fails instead of
    // reading an empty result as success.
    bridge::Reply out = std::unexpected(std::string("no reply"));
    bridge::dispatch(t.app,
                     {.command = command, .args = std::move(args), .window_label = "product",
                      .page_url = "zelko-asset://localhost/index.html"},
                     [&](bridge::Reply r) { out = std::move(r); });
    return out;
  }
  // The payloads in the order the host lists the events, so tests can pick one by its position.
  std::vector<std::string> intents() const {
    std::vector<std::string> out;
    for (const auto& e : t.host.events_named("native-intent")) out.push_back(e.payload);
    return out;
  }

  TestApp t;
};

TEST(NativeIntent, JsonFormAndLogDescription) {
  struct Case {
    NativeIntent intent;
    const char* json;
    const char* described;
  };
  // The description is meant for the log and leaves out details: a reference is mentioned but not
  // quoted, and a path is cut to its first part. For "//inbox/42" the leading slashes are skipped
  // and 42 is dropped, giving "open inbox". A path with nothing in it is called the root.
  const Case cases[] = {
      {intent::Back{}, R"({"kind":"back"})", "back"},
      {intent::ReportIncident{}, R"({"kind":"reportIncident"})", "report an incident"},
      {intent::Find{}, R"({"kind":"find"})", "find"},
      {intent::Place{"rooms", std::nullopt}, R"({"kind":"place","name":"rooms","reference":null})",
       "place rooms"},
      {intent::Place{"rooms", "Team-1"},
       R"({"kind":"place","name":"rooms","reference":"Team-1"})", "place rooms, at a reference"},
      {intent::Open{"/"}, R"({"kind":"open","path":"/"})", "open (root)"},
      {intent::Open{""}, R"({"kind":"open","path":""})", "open (root)"},
      {intent::Open{"//inbox/42"}, R"({"kind":"open","path":"//inbox/42"})", "open inbox"},
  };
  for (const auto& c : cases) {
    // Compares the dumped text, so key order counts as well as the values, and a missing reference
    // must appear as null.
    EXPECT_EQ(intent_json(c.intent).dump(), c.json);
    EXPECT_EQ(describe_intent(c.intent), c.described) << c.json;
  }
  // The number joins the intent's own keys in one flat object, not a wrapper around it.
  EXPECT_EQ(delivery_json({3, intent::Place{"rooms", std::nullopt}}).dump(),
            R"({"deliveryId":3,"kind":"place","name":"rooms","reference":null})");
}

// Two places in a row: both are sent, only the newer stays pending, and only its own number
// clears it.
TEST(PendingNavigation, NewerDeliveryReplacesOlderAndOnlyItsNumberClearsIt) {
  NavigationApp n;
  dispatch_intent(n.t.app, intent::Place{"rooms", std::nullopt});
  dispatch_intent(n.t.app, intent::Open{"/inbox"});
  EXPECT_EQ(n.intents(), (std::vector<std::string>{
                             R"({"deliveryId":1,"kind":"place","name":"rooms","reference":null})",
                             R"({"deliveryId":2,"kind":"open","path":"/inbox"})"}));
  ASSERT_TRUE(n.t.host.window("product"));
  EXPECT_TRUE(n.t.host.window("product")->is_visible());

  EXPECT_EQ(n.call("pending_native_navigation").value().dump(),
            R"({"deliveryId":2,"kind":"open","path":"/inbox"})");
  // The reply is null whether or not the number matched, so the pending delivery has to be read
  // again to see the effect.
  EXPECT_TRUE(n.call("acknowledge_native_navigation", {{"deliveryId", 1}}).value().is_null());
  EXPECT_EQ(n.call("pending_native_navigation").value()["deliveryId"], 2) << "stale number";
  // Number 3 has not been given out yet. The match must be exact: a test for "at least 2" would
  // wrongly clear the delivery here.
  EXPECT_TRUE(n.call("acknowledge_native_navigation", {{"deliveryId", 3}}).value().is_null());
  EXPECT_EQ(n.call("pending_native_navigation").value()["deliveryId"], 2) << "unissued number";
  EXPECT_TRUE(n.call("acknowledge_native_navigation", {{"deliveryId", 2}}).value().is_null());
  EXPECT_TRUE(n.call("pending_native_navigation").value().is_null());
}

TEST(PendingNavigation, MenuIntentsAreSentBareAndKeepNothing) {
  NavigationApp n;
  // Gives the menu intents something to disturb. It takes place 0 in the event list, so Back and
  // Find are at 1 and 2.
  dispatch_intent(n.t.app, intent::Place{"rooms", std::nullopt});
  dispatch_intent(n.t.app, intent::Back{});
  dispatch_intent(n.t.app, intent::Find{});
  EXPECT_EQ(n.intents().at(1), R"({"kind":"back"})");
  EXPECT_EQ(n.intents().at(2), R"({"kind":"find"})");
  // Still the place sent first: Back and Find neither replaced it nor cleared it.
  EXPECT_EQ(n.call("pending_native_navigation").value()["deliveryId"], 1);
}

TEST(PendingNavigation, ClearKeepsTheNumbering) {
  NavigationApp n;
  dispatch_intent(n.t.app, intent::Place{"rooms", std::nullopt});
  n.t.app.state.pending_navigation->clear();
  EXPECT_TRUE(n.call("pending_native_navigation").value().is_null());
  dispatch_intent(n.t.app, intent::Place{"rooms", std::nullopt});
  // The count goes on at 2 after the clear. If it began again at 1, a late acknowledgement of the
  // cleared delivery would remove the new one.
  EXPECT_EQ(n.call("pending_native_navigation").value()["deliveryId"], 2);
}

TEST(PendingNavigation, WithoutAWindowTheIntentIsLoggedAndDropped) {
  testing::LogCapture logged;
  NavigationApp n;
  n.t.host.fail_create = "No display";
  // The reference is a distinctive text, so the search of the log at the end would find it
  // wherever it had slipped in.
  dispatch_intent(n.t.app, intent::Place{"rooms", "Secret-Ref"});
  EXPECT_TRUE(n.intents().empty());
  // The intent is not kept for a later window, so a page opened afterwards does not jump to a
  // place asked for earlier.
  EXPECT_TRUE(n.call("pending_native_navigation").value().is_null());
  const auto text = logged.text();
  // The intent is logged even though it could not be delivered, so the log shows what the error
  // below was about.
  EXPECT_NE(text.find("[INFO] native intent: place rooms, at a reference\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("[ERROR] could not open a window for a native intent: No display\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Secret-Ref"), std::string::npos) << "the reference is never logged";
}

}  // namespace
}  // namespace zelko
