#include "notify/notify_watch.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/notify_app.hpp"
#include "windows/badge.hpp"

namespace zelko {
namespace {

using nlohmann::json;
using testing::FakeAnswer;
using testing::NotifyApp;

const std::string kChoices = R"([{"key":"mention","push":true},{"key":"digest","push":false}])";

json item(std::string id, json extra = json::object()) {
  json out = {{"id", id},
              {"event", "mention"},
              {"href", "/rooms/" + id},
              {"onALockScreen", {{"title", "Title " + id}, {"body", "Body " + id}}}};
  out.update(extra);
  return out;
}

std::string feed(std::vector<json> items) { return json{{"items", items}}.dump(); }

struct WatchApp : NotifyApp {
  // One poll answered with the feed and the choices given.
  void poll(const std::string& feed_body, const std::string& choices = kChoices) {
    http.answer({.status = 200, .headers = {}, .body = feed_body, .fault = {}, .during = {}});
    http.answer({.status = 200, .headers = {}, .body = choices, .fault = {}, .during = {}});
    poll_once(t.app);
    t.host.run_posted();
  }
  std::size_t refreshes() const {
    return t.host.events_named("native-notifications-refreshed").size();
  }
};

TEST(NotifyWatch, RaisesOnlyWhatIsNewSinceThePreviousPoll) {
  WatchApp w;
  w.sign_in();
  w.poll(feed({item("a")}));
  EXPECT_TRUE(w.shown_ids().empty()) << "the first poll only records";
  EXPECT_EQ(w.refreshes(), 0u);

  w.poll(feed({item("a"), item("b")}));
  EXPECT_EQ(w.shown_ids(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(w.refreshes(), 1u);
  const auto& b = w.t.notifier.shown[0];
  EXPECT_EQ(b.title, "Title b");
  EXPECT_EQ(b.body, "Body b");
  EXPECT_EQ(b.path, "/rooms/b");
  EXPECT_EQ(b.generation, w.watch().generation());

  w.poll(feed({item("a"), item("b")}));
  EXPECT_EQ(w.shown_ids().size(), 1u) << "raised once";
  EXPECT_EQ(w.refreshes(), 1u);

  // An item that leaves the feed and comes back is new again.
  w.poll(feed({item("b")}));
  w.poll(feed({item("a"), item("b")}));
  EXPECT_EQ(w.shown_ids(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(w.refreshes(), 2u);

  // The requests: the feed, then the choices, with the device.
  const auto sent = w.http.requests();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_TRUE(sent[0].url.ends_with("/notifications/feed")) << sent[0].url;
  EXPECT_TRUE(sent[1].url.ends_with("/notifications")) << sent[1].url;
  for (const auto& r : {sent[0], sent[1]}) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_NE(std::ranges::find(r.headers, std::pair<std::string, std::string>(
                                               "x-zelko-device", "device-0123456789")),
              r.headers.end());
  }
}

TEST(NotifyWatch, NewItemsThatMayNotBeShownStillRefreshThePage) {
  WatchApp w;
  w.sign_in();
  w.poll(feed({}));
  w.poll(feed({item("seen", {{"seenAt", "2026-12-14T10:00:00Z"}}),
               item("private", {{"onALockScreen", nullptr}}),
               item("quiet", {{"event", "digest"}}),
               item("unknown", {{"event", "other"}}),
               item("case", {{"event", "Mention"}}),
               item("nohref", {{"href", nullptr}}),
               item("badhref", {{"href", "/a/../b"}})}));
  EXPECT_EQ(w.shown_ids(), (std::vector<std::string>{"nohref", "badhref"}));
  EXPECT_EQ(w.t.notifier.shown[0].path, "/notifications");
  EXPECT_EQ(w.t.notifier.shown[1].path, "/notifications");
  EXPECT_EQ(w.refreshes(), 1u);

  // Only an item the user has seen is new: still a refresh, still nothing raised.
  w.poll(feed({item("seen2", {{"seenAt", "2026-12-14T11:00:00Z"}})}));
  EXPECT_EQ(w.refreshes(), 2u);
  EXPECT_EQ(w.shown_ids().size(), 2u);
}

TEST(NotifyWatch, FailedAnswersChangeNothing) {
  WatchApp w;
  w.sign_in();
  w.poll(feed({item("a")}));
  const auto answer = [](int status, std::string body) {
    return FakeAnswer{.status = status, .headers = {}, .body = std::move(body), .fault = {},
                      .during = {}};
  };
  const FakeAnswer timeout{.status = 0, .headers = {}, .body = {},
                           .fault = testing::HttpFault::Timeout, .during = {}};
  // The answers each poll gets: it asks for no more after the first failure.
  const std::vector<std::vector<FakeAnswer>> failures = {
      {answer(500, feed({item("b")}))},
      {answer(200, "{\"items\":")},
      {timeout},
      {answer(200, feed({item("b")})), answer(200, R"({"mention":true})")},
      {answer(200, feed({item("b")})), answer(503, kChoices)},
      {answer(200, feed({item("b")})), timeout},
  };
  for (const auto& answers : failures) {
    for (const auto& a : answers) w.http.answer(a);
    poll_once(w.t.app);
    w.t.host.run_posted();
    EXPECT_EQ(w.watch().seen(), (FeedIds{"a"}));
  }
  EXPECT_TRUE(w.shown_ids().empty());
  EXPECT_EQ(w.refreshes(), 0u);
  w.poll(feed({item("a"), item("b")}));
  EXPECT_EQ(w.shown_ids(), (std::vector<std::string>{"b"})) << "the next poll carries on";
}

TEST(NotifyWatch, ARefusedNotificationIsRaisedAgainAtTheNextPoll) {
  WatchApp w;
  w.sign_in();
  w.poll(feed({}));
  w.t.notifier.refuse = true;
  w.poll(feed({item("a")}));
  w.poll(feed({item("a")}));
  EXPECT_TRUE(w.shown_ids().empty());
  w.t.notifier.refuse = false;
  w.poll(feed({item("a")}));
  EXPECT_EQ(w.shown_ids(), (std::vector<std::string>{"a"}));
  w.poll(feed({item("a")}));
  EXPECT_EQ(w.shown_ids().size(), 1u);

  // A title the desktop cannot carry is put back too, at every poll.
  w.poll(feed({item("a"), item("nul", {{"onALockScreen", {{"title", std::string("a\0b", 3)}}}})}));
  EXPECT_EQ(w.watch().seen(), (FeedIds{"a"}));
  EXPECT_EQ(w.shown_ids().size(), 1u);
}

// A burst is handed to the desktop a few at a time, the feed's first (newest) items first;
// the rest wait for the polls after it, and every item is raised once.
TEST(NotifyWatch, ABurstIsRaisedAFewPerPollUntilEveryItemWasRaisedOnce) {
  const std::size_t cap = kMaxRaisedPerPoll;
  ASSERT_GE(cap, 2u);
  const auto ids_from = [](std::size_t from, std::size_t to) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < to; ++i) out.push_back("n" + std::to_string(i));
    return out;
  };
  const auto feed_of = [](const std::vector<std::string>& ids) {
    std::vector<json> items;
    for (const auto& id : ids) items.push_back(item(id));
    return feed(items);
  };

  // Exactly the cap: all in one poll.
  {
    WatchApp w;
    w.sign_in();
    w.poll(feed({}));
    w.poll(feed_of(ids_from(0, cap)));
    EXPECT_EQ(w.shown_ids(), ids_from(0, cap));
    w.poll(feed_of(ids_from(0, cap)));
    EXPECT_EQ(w.shown_ids().size(), cap) << "nothing raised twice";
  }

  // Two caps and one more, behind an item that cannot be raised (which takes no place).
  WatchApp w;
  w.sign_in();
  w.poll(feed({}));
  const auto burst = ids_from(0, 2 * cap + 1);
  std::vector<json> items{item("nul", {{"onALockScreen", {{"title", std::string("a\0b", 3)}}}})};
  for (const auto& id : burst) items.push_back(item(id));
  const std::string body = feed(items);
  w.poll(body);
  EXPECT_EQ(w.shown_ids(), ids_from(0, cap));
  w.poll(body);
  EXPECT_EQ(w.shown_ids(), ids_from(0, 2 * cap));
  w.poll(body);
  EXPECT_EQ(w.shown_ids(), burst);
  w.poll(body);
  EXPECT_EQ(w.shown_ids(), burst) << "every item once";
  EXPECT_EQ(w.watch().seen(), FeedIds(burst.begin(), burst.end()));
}

TEST(NotifyWatch, SignedOutResetsAndClearsTheBadge) {
  WatchApp w;
  ASSERT_TRUE(show_product_window(w.t.app, SettingsView::Closed));
  ASSERT_TRUE(set_unread_badge(w.t.app, 3));
  w.sign_in();
  w.poll(feed({item("a")}));
  const auto before = w.watch().generation();

  w.jar().remove_all();
  poll_once(w.t.app);
  EXPECT_TRUE(w.http.requests().size() == 2u) << "nothing is fetched without a session";
  EXPECT_EQ(w.t.badge.shown, std::nullopt);
  EXPECT_GT(w.watch().generation(), before);
  EXPECT_FALSE(w.watch().seen());

  // Signed in again: the first poll only records.
  w.sign_in();
  w.poll(feed({item("a"), item("b")}));
  EXPECT_TRUE(w.shown_ids().empty());
  EXPECT_EQ(w.refreshes(), 0u);
}

// A session change while the poll waits for its answers: nothing is recorded or raised.
TEST(NotifyWatch, APollOverlappingASessionChangeHasNoEffect) {
  WatchApp w;
  w.sign_in();
  w.poll(feed({item("a")}));
  const auto change = [&] { w.watch().reset(); };
  w.http.answer({.status = 200, .headers = {}, .body = feed({item("a"), item("b")}), .fault = {},
                 .during = change});
  w.http.answer({.status = 200, .headers = {}, .body = kChoices, .fault = {}, .during = {}});
  poll_once(w.t.app);
  w.t.host.run_posted();
  EXPECT_FALSE(w.watch().seen()) << "the stale poll recorded nothing";
  EXPECT_TRUE(w.shown_ids().empty());
  EXPECT_EQ(w.refreshes(), 0u);
}

// The schedule, with waits that only count: a poll, up to sixty one-second waits, cut short
// by a request to look now.
TEST(NotifyWatch, LooksNowWithinASecondAndOtherwiseEveryMinute) {
  NotifyWatch watch;
  std::vector<int> waits_before_poll;
  int waits = 0;
  int polls = 0;
  const auto poll = [&] {
    waits_before_poll.push_back(waits);
    ++polls;
    if (polls == 2) watch.look_now();  // asked during a poll
  };
  const auto wait_one = [&] {
    ++waits;
    if (waits == 70) {  // asked twice within one second
      watch.look_now();
      watch.look_now();
    }
    return polls < 5;
  };
  watch_loop(watch, poll, wait_one);
  EXPECT_EQ(waits_before_poll, (std::vector<int>{0, 60, 61, 70, 130}));
}

TEST(NotifyWatch, RetryOnlyForTheCurrentGeneration) {
  NotifyWatch watch;
  watch.retry("a", 0);
  EXPECT_FALSE(watch.seen()) << "nothing to take it from";
  ASSERT_TRUE(watch.record(0, {"a", "b"}).current);
  watch.retry("a", 1);
  EXPECT_EQ(watch.seen(), (FeedIds{"a", "b"}));
  watch.retry("a", 0);
  EXPECT_EQ(watch.seen(), (FeedIds{"b"}));
  watch.reset();
  EXPECT_FALSE(watch.record(0, {"c"}).current);
  EXPECT_FALSE(watch.seen());
}

}  // namespace
}  // namespace zelko
