#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "platform/badge.hpp"

namespace zelko::platform::gtk {

// The launcher-entry count signal on the session bus, sent from the application's own
// long-lived connection (listeners forget a badge when its sender goes away). When a
// listener appears later it is sent the current count again.
class LauncherBadge final : public Badge {
 public:
  explicit LauncherBadge(std::string desktop_id);
  ~LauncherBadge() override;
  Status set_count(std::optional<std::int64_t> count) override;

 private:
  Status send(std::optional<std::int64_t> count);
  static void on_listener_appeared(void* connection, const char*, const char*, void* self) noexcept;

  const std::string app_uri_;
  std::mutex mutex_;
  std::optional<std::int64_t> count_;
  unsigned watch_ = 0;
};

}  // namespace zelko::platform::gtk
