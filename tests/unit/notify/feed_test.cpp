/*
 * Checks three readers of text from outside: read_feed for the feed answer, read_pushed_kinds for
 * the choices and path_of_notification for links. Each gets a table of inputs and expected
 * results, and the row's name or link is printed on a mismatch. Two further tests look at the
 * items read_feed returns. An answer is taken or refused as a whole, with no partial result.
 */
#include "notify/feed.hpp"

#include <gtest/gtest.h>

namespace zelko {
namespace {

// The body is a std::string because some rows are joined together at run time from the shared
// item.
struct FeedCase {
  const char* name;
  std::string body;
  bool valid;
};

// Whole answers: valid as a whole or not at all.
TEST(NotificationFeed, ValidatesTheWholeAnswer) {
  // A valid item without href, seenAt or a lock screen body. Where a refused row puts it first,
  // the second element alone is the reason for the refusal.
  const std::string item = R"({"id":"a","event":"mention","onALockScreen":{"title":"T"}})";
  // Null and absent are alike for href, seenAt and onALockScreen, but id and event must be text,
  // and so must a lock screen's title. Unknown keys are ignored at each level. A repeated known
  // key is refused at each level too, which needs its own rows because many JSON parsers quietly
  // keep one of the two values.
  const FeedCase cases[] = {
      {"EmptyItems", R"({"items":[]})", true},
      {"SpacesAround", " \n\t{\"items\":[]} \r\n", true},
      {"MinimalItem", R"({"items":[)" + item + "]}", true},
      {"AllNullables", R"({"items":[{"id":"a","event":"e","href":null,"seenAt":null,"onALockScreen":null}]})", true},
      {"UnknownKeysEverywhere", R"({"x":1,"items":[{"id":"a","event":"e","z":[{}],"onALockScreen":{"title":"T","y":2}}]})", true},
      {"NoItems", R"({"unreadCount":0})", false},
      {"ItemsNotArray", R"({"items":{}})", false},
      {"NotObject", R"([])", false},
      {"TrailingText", R"({"items":[]} x)", false},
      {"TwoValues", R"({"items":[]}{})", false},
      {"Empty", "", false},
      {"RepeatedTopKey", R"({"items":[],"items":[]})", false},
      {"RepeatedItemKey", R"({"items":[{"id":"a","id":"b","event":"e"}]})", false},
      {"RepeatedLockScreenKey", R"({"items":[{"id":"a","event":"e","onALockScreen":{"title":"T","title":"U"}}]})", false},
      {"IdNumber", R"({"items":[{"id":1,"event":"e"}]})", false},
      {"NoEvent", R"({"items":[{"id":"a"}]})", false},
      {"EventNull", R"({"items":[{"id":"a","event":null}]})", false},
      {"HrefNumber", R"({"items":[{"id":"a","event":"e","href":5}]})", false},
      {"SeenAtBool", R"({"items":[{"id":"a","event":"e","seenAt":true}]})", false},
      {"LockScreenWithoutTitle", R"({"items":[)" + item + R"(,{"id":"b","event":"e","onALockScreen":{"body":"B"}}]})", false},
      {"LockScreenText", R"({"items":[{"id":"a","event":"e","onALockScreen":"T"}]})", false},
      {"BodyNumber", R"({"items":[{"id":"a","event":"e","onALockScreen":{"title":"T","body":2}}]})", false},
      {"ItemNotObject", R"({"items":[)" + item + R"(,"b"]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_feed(c.body).has_value(), c.valid) << c.name;
}

TEST(NotificationFeed, ReadsItemsInOrder) {
  const auto feed = read_feed(R"({"items":[
      {"id":"a","event":"mention","onALockScreen":{"title":"T"}},
      {"id":"b","event":"reply","href":"/rooms/5","seenAt":"2026-01-01T00:00:00Z",
       "onALockScreen":{"title":"U","body":"B"}},
      {"id":"c","event":"reply","onALockScreen":{"title":"V","body":null}}]})");
  ASSERT_TRUE(feed);
  ASSERT_EQ(feed->size(), 3u);
  const auto& a = (*feed)[0];
  EXPECT_EQ(a.id, "a");
  EXPECT_EQ(a.event, "mention");
  // A missing href or seenAt stays absent, unlike a missing lock screen body, which becomes empty
  // text.
  EXPECT_FALSE(a.href);
  EXPECT_FALSE(a.seen);
  ASSERT_TRUE(a.lock_screen);
  EXPECT_EQ(a.lock_screen->title, "T");
  EXPECT_EQ(a.lock_screen->body, "") << "no body is an empty body";
  const auto& b = (*feed)[1];
  EXPECT_EQ(b.href, "/rooms/5");
  EXPECT_TRUE(b.seen);
  EXPECT_EQ(b.lock_screen->body, "B");
  EXPECT_EQ((*feed)[2].lock_screen->body, "") << "a null body is an empty body";
}

TEST(NotificationFeed, ReplacesInvalidUtf8) {
  // The byte 0xFF cannot occur in UTF-8. An ordinary literal is used because a raw one would not
  // turn the escape into that byte.
  const auto feed = read_feed("{\"items\":[{\"id\":\"a\xff\",\"event\":\"e\"}]}");
  ASSERT_TRUE(feed);
  // The bad byte becomes U+FFFD, three bytes in UTF-8, so the two-byte id comes back as four bytes
  // and the item is kept.
  EXPECT_EQ((*feed)[0].id, "a\xEF\xBF\xBD");
}

struct ChoicesCase {
  const char* name;
  const char* body;
  // No value means the answer was refused. An empty set is a good answer in which nothing is
  // pushed, so the two must stay distinct.
  std::optional<std::set<std::string, std::less<>>> pushed;
};

TEST(NotificationChoices, PushedKinds) {
  using Kinds = std::set<std::string, std::less<>>;
  // Two objects with the same key are combined: "a" with false and then true yields {"a"}. The
  // same member twice inside one object refuses the whole list, and so does a single element
  // without push, even after a good one.
  const ChoicesCase cases[] = {
      {"Empty", "[]", Kinds{}},
      {"OnePushedOneNot", R"([{"key":"mention","push":true},{"key":"reply","push":false}])",
       Kinds{"mention"}},
      {"AnyOfSeveralPushes", R"([{"key":"a","push":false},{"key":"a","push":true}])", Kinds{"a"}},
      {"CaseKept", R"([{"key":"Mention","push":true,"email":false}])", Kinds{"Mention"}},
      {"NoPush", R"([{"key":"a","push":true},{"key":"b"}])", std::nullopt},
      {"PushText", R"([{"key":"a","push":"true"}])", std::nullopt},
      {"KeyNumber", R"([{"key":1,"push":true}])", std::nullopt},
      {"RepeatedKey", R"([{"key":"a","push":false,"push":true}])", std::nullopt},
      {"NotArray", R"({"key":"a","push":true})", std::nullopt},
      {"ElementNotObject", R"([true])", std::nullopt},
      {"Malformed", R"([{"key":"a","push":true})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_pushed_kinds(c.body), c.pushed) << c.name;
}

struct PathCase {
  const char* link;
  std::optional<std::string> path;
};

TEST(PathOfNotification, KeepsOnlyAnInAppPath) {
  // The scheme, host and fragment are dropped and the query is kept, so the first row gives
  // "/rooms/5?x=1". With no slash after the host the result is "/", query or not. Two dots in a
  // row refuse the path even inside a name, as in "/a..b", but not when they stand in the host or
  // the fragment. The scheme is matched in lower case.
  const PathCase cases[] = {
      {"https://any.example.net/rooms/5?x=1#top", "/rooms/5?x=1"},
      {"http://evil.example/rooms/5", "/rooms/5"},
      {"https://zelko.example", "/"},
      {"https://zelko.example?x=1", "/"},
      {"/rooms/5?x=1#top", "/rooms/5?x=1"},
      {"/#top", "/"},
      {"/", "/"},
      {"", std::nullopt},
      {"HTTPS://zelko.example/rooms/5", std::nullopt},
      {"mailto:a@example.net", std::nullopt},
      {"rooms/5", std::nullopt},
      {"/rooms/../admin", std::nullopt},
      {"https://zelko.example/a/..", std::nullopt},
      {"/a..b", std::nullopt},
      {"/rooms/5#..", "/rooms/5"},
      {"https://h..example/rooms", "/rooms"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_of_notification(c.link), c.path) << c.link;
}

}  // namespace
}  // namespace zelko
