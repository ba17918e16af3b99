#pragma once
#include <functional>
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
  using Send = std::function<Status(std::optional<std::int64_t> count)>;

  explicit LauncherBadge(std::string desktop_id);
  // Sends through `send` and watches for no listener (for tests).
  explicit LauncherBadge(Send send);
  ~LauncherBadge() override;
  Status set_count(std::optional<std::int64_t> count) override;
  // Sends the current count again, for a listener that has just appeared.
  void resend();

 private:
  Status send_on_bus(std::optional<std::int64_t> count);
  static void on_listener_appeared(void* connection, const char*, const char*, void* self) noexcept;

  const std::string app_uri_;
  Send send_;
  // Held while a count is stored and sent, so sends go out in the order of the stored
  // counts and a re-send never repeats a count that a newer one has replaced.
  std::mutex mutex_;
  std::optional<std::int64_t> count_;
  unsigned watch_ = 0;
};

}  // namespace zelko::platform::gtk
