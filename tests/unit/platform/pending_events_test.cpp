#include "platform/pending_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelko::platform {
namespace {

using Events = std::vector<PendingEvents::Event>;

TEST(PendingEvents, KeepsTheNewestFewInOrderAndTheNewestOfEachKeptName) {
  struct Case {
    const char* what;
    std::vector<PendingEvents::Event> pushed;
    Events waiting;
  };
  const Case cases[] = {
      {"nothing pushed", {}, {}},
      {"under the bound all wait in order",
       {{"a", "1"}, {"native-shell-error", "\"x\""}, {"b", "2"}},
       {{"a", "1"}, {"native-shell-error", "\"x\""}, {"b", "2"}}},
      {"past the bound the oldest others go",
       {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}},
       {{"b", "2"}, {"c", "3"}, {"d", "4"}}},
      {"a kept name outlasts any number of others",
       {{"native-shell-error", "\"x\""}, {"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}},
       {{"native-shell-error", "\"x\""}, {"c", "3"}, {"d", "4"}, {"e", "5"}}},
      {"of a kept name only the newest copy waits, in its place",
       {{"native-shell-error", "\"old\""}, {"a", "1"}, {"native-shell-error", "\"new\""}},
       {{"a", "1"}, {"native-shell-error", "\"new\""}}},
  };
  for (const auto& c : cases) {
    PendingEvents queue({"native-shell-error"}, 3);
    for (const auto& [name, payload] : c.pushed) queue.push(name, payload);
    EXPECT_EQ(queue.take(), c.waiting) << c.what;
    EXPECT_EQ(queue.size(), 0u) << c.what;
  }
}

// A page that never loads (the hidden shell) sees every focus change of a long run.
TEST(PendingEvents, AHiddenPageHoldsNoMoreThanTheBound) {
  PendingEvents queue({"native-shell-error"}, 16);
  queue.push("native-shell-error", "\"reason\"");
  for (int i = 0; i < 10'000; ++i) queue.push("native-revalidate", "null");
  EXPECT_EQ(queue.size(), 17u);
  const auto waiting = queue.take();
  EXPECT_EQ(waiting.front(), (PendingEvents::Event{"native-shell-error", "\"reason\""}));

  // Counting starts over once the queue has been taken.
  for (int i = 0; i < 16; ++i) queue.push("native-revalidate", "null");
  EXPECT_EQ(queue.size(), 16u);
}

// A page whose load has not started has no listener to miss anything; of what is sent before
// it loads only the shell's reason waits for it, and no other payload is even copied (the
// hidden shell would otherwise hold the newest events of the whole run, whatever their size).
TEST(PendingEvents, BeforeTheLoadStartsOnlyKeptNamesWait) {
  PendingEvents queue({"native-shell-error"}, 16);
  std::vector<std::string> copied;
  const auto payload = [&](std::string text) {
    return [&copied, text] {
      copied.push_back(text);
      return text;
    };
  };
  queue.push_before_load("native-revalidate", payload("null"));
  queue.push_before_load("zelko-test-event", payload('"' + std::string(1 << 20, 'x') + '"'));
  queue.push_before_load("native-shell-error", payload("\"old\""));
  queue.push_before_load("native-focus", payload("true"));
  queue.push_before_load("native-shell-error", payload("\"reason\""));
  EXPECT_EQ(copied, (std::vector<std::string>{"\"old\"", "\"reason\""}));
  EXPECT_EQ(queue.size(), 1u);
  // Once loading, the rest wait again.
  queue.push("native-focus", "false");
  EXPECT_EQ(queue.take(), (Events{{"native-shell-error", "\"reason\""}, {"native-focus", "false"}}));
}

}  // namespace
}  // namespace zelko::platform
