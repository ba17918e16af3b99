#include "windows/badge.hpp"

#include "windows/labels.hpp"

namespace zelko {

std::expected<void, std::string> set_unread_badge(App& app, std::optional<std::int64_t> count) {
  if (!app.platform.host.has_window(kProductLabel))
    return std::unexpected("The workspace window is not open");
  if (auto r = app.platform.badge.set_count(count && *count > 0 ? count : std::nullopt); !r)
    return std::unexpected("The Dock badge could not be set: " + r.error());
  return {};
}

}  // namespace zelko
