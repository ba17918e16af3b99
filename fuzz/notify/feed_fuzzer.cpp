// libFuzzer target for the notification answers and the paths of their links. The first
// byte picks what the rest is read as. Beyond "no crash" it checks what the watcher relies
// on: a path is in-app ("/" first, no fragment, no ".."), and every text of a valid answer
// is valid UTF-8 (invalid input is replaced, never passed on). The input is read from an
// exact-size heap copy, so ASan catches over-reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "notify/feed.hpp"
#include "util/utf8.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_path(std::string_view link) {
  const auto path = zelko::path_of_notification(link);
  if (!path) return;
  check(path->starts_with('/'));
  check(path->find('#') == std::string::npos);
  check(path->find("..") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto buffer = std::make_unique<char[]>(size - 1);
  if (size > 1) std::memcpy(buffer.get(), data + 1, size - 1);
  const std::string_view text(buffer.get(), size - 1);

  switch (data[0] % 3) {
    case 0:
      check_path(text);
      break;
    case 1:
      if (const auto feed = zelko::read_feed(text)) {
        for (const auto& item : *feed) {
          check(zelko::is_valid_utf8(item.id) && zelko::is_valid_utf8(item.event));
          if (item.href) check_path(*item.href);
          if (item.lock_screen)
            check(zelko::is_valid_utf8(item.lock_screen->title) &&
                  zelko::is_valid_utf8(item.lock_screen->body));
        }
      }
      break;
    default:
      if (const auto kinds = zelko::read_pushed_kinds(text))
        for (const auto& kind : *kinds) check(zelko::is_valid_utf8(kind));
      break;
  }
  return 0;
}
