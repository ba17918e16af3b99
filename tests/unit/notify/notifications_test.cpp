/*
 * Follows a notification from raise to the desktop and from a click back to the page. raise queues
 * work for the main thread, run_posted runs that queue, and the fake notifier keeps what it was
 * handed in shown. A click is played with activated, which queues again, so a second run_posted is
 * needed before an intent appears. The generation passed to raise ties the notification to one
 * session, and both directions drop it once that session is over.
 */
#include "notify/notifications.hpp"

#include <gtest/gtest.h>

#include "fakes/notify_app.hpp"
#include "support/log_capture.hpp"

namespace zelko {
namespace {

using testing::NotifyApp;

TEST(RaiseNotification, HandsTheTextsToTheDesktopOnTheMainThread) {
  NotifyApp n;
  n.sign_in();
  // True means the notification was queued. Whether the desktop takes it is known only after
  // run_posted.
  ASSERT_TRUE(raise(n.t.app, "Title", "Body", "/rooms/5", "item-1", n.watch().generation()));
  EXPECT_TRUE(n.t.notifier.shown.empty()) << "only the main thread hands it over";
  // Without a body the text is empty, and without a path the click leads to "/notifications".
  ASSERT_TRUE(raise(n.t.app, "Other", std::nullopt, std::nullopt, "item-2", n.watch().generation()));
  n.t.host.run_posted();
  ASSERT_EQ(n.t.notifier.shown.size(), 2u);
  const auto& a = n.t.notifier.shown[0];
  EXPECT_EQ(a.title, "Title");
  EXPECT_EQ(a.body, "Body");
  EXPECT_EQ(a.path, "/rooms/5");
  EXPECT_EQ(a.item_id, "item-1");
  EXPECT_EQ(n.t.notifier.shown[1].body, "");
  EXPECT_EQ(n.t.notifier.shown[1].path, "/notifications");
}

TEST(RaiseNotification, RefusesWhatCannotBeShown) {
  NotifyApp n;
  n.sign_in();
  const auto g = n.watch().generation();
  using namespace std::string_view_literals;
  // The sv suffix keeps the length, so "Ti\0tle" arrives as six characters. As a plain C string it
  // would end at the zero and look like a valid "Ti".
  EXPECT_FALSE(raise(n.t.app, "Ti\0tle"sv, "Body", "/", "a", g));
  EXPECT_FALSE(raise(n.t.app, "Title", "Bo\0dy"sv, "/", "a", g));
  EXPECT_FALSE(raise(n.t.app, "Title", "Body", "/\0x"sv, "a", g));
  EXPECT_FALSE(raise(n.t.app, "Title", "Body", "/", "a\0"sv, g));

  testing::TestApp unconnected;
  EXPECT_FALSE(raise(unconnected.app, "Title", "Body", "/", "a", 0)) << "no state yet";
  // Runs whatever was queued, so the empty list shows that the refused calls left nothing behind
  // for later.
  n.t.host.run_posted();
  EXPECT_TRUE(n.t.notifier.shown.empty());
}

// The session checked when the main thread takes the notification, and again right before
// the desktop gets it.
TEST(RaiseNotification, NothingOfAnEndedSessionIsShown) {
  NotifyApp n;
  n.sign_in();
  ASSERT_TRUE(raise(n.t.app, "T", "B", "/", "a", n.watch().generation()));
  // First stage: the generation moves on while the notification is still in the queue.
  n.watch().reset();
  n.t.host.run_posted();

  n.sign_in();
  ASSERT_TRUE(raise(n.t.app, "T", "B", "/", "b", n.watch().generation()));
  // Second stage: the session is removed from the jar with no call to reset, so the check cannot
  // rest on a reset having been made.
  n.jar().remove_all();
  n.t.host.run_posted();

  n.sign_in();
  ASSERT_TRUE(raise(n.t.app, "T", "B", "/", "c", n.watch().generation()));
  // Third stage: the hook ends the session during the handover itself, after the main thread has
  // already taken the notification.
  n.t.notifier.while_showing = [&] { n.watch().reset(); };
  n.t.host.run_posted();
  EXPECT_TRUE(n.t.notifier.shown.empty());
}

TEST(RaiseNotification, ARefusalPutsTheItemBackAndWarns) {
  testing::LogCapture logged;
  NotifyApp n;
  n.sign_in();
  const auto g = n.watch().generation();
  // Both ids count as seen first, so the test can tell that the refusal takes out "a" and leaves
  // "b".
  ASSERT_TRUE(n.watch().record(g, {"a", "b"}).current);
  n.t.notifier.refuse = true;
  // Still true, because the desktop refuses later, when the queue runs.
  ASSERT_TRUE(raise(n.t.app, "T", "B", "/", "a", g));
  n.t.host.run_posted();
  const auto text = logged.text();
  EXPECT_EQ(n.watch().seen(), (FeedIds{"b"}));
  EXPECT_NE(text.find("[zelko_desktop_lib::desktop_notifications][WARN] the desktop did not "
                      "accept a desktop notification"),
            std::string::npos)
      << text;
}

TEST(NotificationClick, OpensThePathInTheProductWindow) {
  NotifyApp n;
  n.sign_in();
  ASSERT_TRUE(raise(n.t.app, "T", "B", "/rooms/5?x=1", "a", n.watch().generation()));
  ASSERT_TRUE(raise(n.t.app, "T", "B", std::nullopt, "b", n.watch().generation()));
  n.t.host.run_posted();
  ASSERT_EQ(n.t.notifier.shown.size(), 2u);
  // The token goes along with the click and ends up on the window that is brought forward.
  n.t.notifier.activated(n.t.notifier.shown[0], "token-1");
  EXPECT_TRUE(n.intents().empty()) << "queued for the main thread, not run in the callback";
  n.t.host.run_posted();
  n.t.notifier.activated(n.t.notifier.shown[1], "");
  n.t.host.run_posted();
  EXPECT_EQ(n.intents(),
            (std::vector<std::string>{R"({"deliveryId":1,"kind":"open","path":"/rooms/5?x=1"})",
                                      R"({"deliveryId":2,"kind":"open","path":"/notifications"})"}));
  const auto window = n.t.host.window("product");
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->is_visible());
  // The second click had an empty token, which is not passed on, so one entry remains after two
  // clicks.
  EXPECT_EQ(window->activation_tokens, (std::vector<std::string>{"token-1"}));
}

TEST(NotificationClick, IgnoredOnceTheSessionChanged) {
  NotifyApp n;
  n.sign_in();
  ASSERT_TRUE(raise(n.t.app, "T", "B", "/rooms/5", "a", n.watch().generation()));
  n.t.host.run_posted();
  ASSERT_EQ(n.t.notifier.shown.size(), 1u);
  // A copy, so the click can be played later whatever happens to the notifier's list.
  const auto old = n.t.notifier.shown[0];
  n.sign_out();
  n.sign_in();
  // Someone is signed in again, but the notification carries the earlier session's generation, so
  // being signed in is not enough.
  n.t.notifier.activated(old, "token");
  n.t.host.run_posted();
  // Queued while current, run after the session changed.
  ASSERT_TRUE(raise(n.t.app, "T", "B", "/rooms/6", "b", n.watch().generation()));
  n.t.host.run_posted();
  n.t.notifier.activated(n.t.notifier.shown.back(), "");
  // The click was made in a current session. Its queued work must compare the generation again
  // when it runs, or it would open a room for a session that has ended.
  n.watch().reset();
  n.t.host.run_posted();
  EXPECT_TRUE(n.intents().empty());
  EXPECT_FALSE(n.t.host.window("product")) << "no window opened for it";
}

TEST(NotificationClick, WindowThatCannotOpenIsWarnedAbout) {
  testing::LogCapture logged;
  NotifyApp n;
  n.sign_in();
  ASSERT_TRUE(raise(n.t.app, "T", "B", "/rooms/5", "a", n.watch().generation()));
  n.t.host.run_posted();
  // Set after the notification was shown, so that the click is the step that fails. No intent is
  // sent, and the host's reason ends up in the warning.
  n.t.host.fail_create = "no display";
  n.t.notifier.activated(n.t.notifier.shown[0], "");
  n.t.host.run_posted();
  EXPECT_TRUE(n.intents().empty());
  EXPECT_NE(logged.text().find(
                "[WARN] could not bring the window forward for a notification: no display\n"),
            std::string::npos)
      << logged.text();
}

TEST(TestNotification, ShownOnlyWhileSignedInAndOpensMessages) {
  NotifyApp n;
  // Nothing is returned to tell the caller that it was skipped, so the test looks at the notifier
  // instead.
  raise_test_notification(n.t.app);
  n.t.host.run_posted();
  EXPECT_TRUE(n.t.notifier.shown.empty()) << "signed out";

  n.sign_in();
  raise_test_notification(n.t.app);
  n.t.host.run_posted();
  ASSERT_EQ(n.t.notifier.shown.size(), 1u);
  const auto& shown = n.t.notifier.shown[0];
  EXPECT_EQ(shown.title, "Zelko notification test");
  EXPECT_EQ(shown.body,
            "Select this notification to return to Messages. No workspace information is "
            "included.");
  EXPECT_EQ(shown.item_id, "local-notification-test");
  // The click takes the same way as one on a real item, with a numbered open intent, but leads to
  // "/messages".
  n.t.notifier.activated(shown, "");
  n.t.host.run_posted();
  EXPECT_EQ(n.intents(),
            (std::vector<std::string>{R"({"deliveryId":1,"kind":"open","path":"/messages"})"}));
}

}  // namespace
}  // namespace zelko
