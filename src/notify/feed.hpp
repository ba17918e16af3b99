#pragma once
// The two answers the notification watcher reads: the user's notification feed and the
// choices of which kinds of event may reach the desktop. Each answer is valid as a whole or
// not at all. And where a feed item's link leads inside the application.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zelko {

struct LockScreen {
  std::string title;
  std::string body;  // empty when the answer gave none
};

struct FeedItem {
  std::string id;
  std::string event;
  std::optional<std::string> href;
  bool seen = false;                       // "seenAt" was given and not null
  std::optional<LockScreen> lock_screen;  // "onALockScreen"
};

// The items of a feed answer, in order; none when the answer is not a valid feed.
std::optional<std::vector<FeedItem>> read_feed(std::string_view body);

// The kinds whose "push" is true in some choice; none when the answer is not valid.
std::optional<std::set<std::string, std::less<>>> read_pushed_kinds(std::string_view body);

// The in-app path a notification's link leads to (query kept, fragment dropped), or none
// for a link that may not be opened.
std::optional<std::string> path_of_notification(std::string_view link);

}  // namespace zelko
