#pragma once
// Requests from the native side to the web interface (menu, deep links, notification
// clicks). Navigation requests are also kept, numbered, until the page confirms them, so one
// sent before the page listens is not lost.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace zelko {

struct App;

namespace intent {
struct Back {};
struct ReportIncident {};
struct Find {};
struct Place {
  std::string name;                      // lower-case, passes the link name rule
  std::optional<std::string> reference;  // as found in the link; never logged
};
struct Open {
  std::string path;
};
}  // namespace intent

using NativeIntent =
    std::variant<intent::Back, intent::ReportIncident, intent::Find, intent::Place, intent::Open>;

// Place and open: kept until acknowledged. The menu's requests are fire-and-forget.
bool is_navigation(const NativeIntent& intent);

// {"kind": ..., fields...}; a place without a reference has "reference": null.
nlohmann::ordered_json intent_json(const NativeIntent& intent);

// What the log says about an intent: never the reference, only the first segment of a path.
std::string describe_intent(const NativeIntent& intent);

struct Delivery {
  std::uint64_t delivery_id = 0;
  NativeIntent intent;
};

// {"deliveryId": n, then the intent's "kind" and fields}.
nlohmann::ordered_json delivery_json(const Delivery& delivery);

// The newest navigation the page has not confirmed, and the numbering of deliveries.
class PendingNavigation {
 public:
  // Numbers and keeps `intent` in place of any earlier one; returns what it kept.
  Delivery deliver(NativeIntent intent);
  std::optional<Delivery> pending() const;
  // Only the number of the pending delivery clears it; stale numbers are ignored.
  void acknowledge(std::uint64_t delivery_id);
  // Drops what is pending when the session changes; numbers keep growing.
  void clear();

 private:
  mutable std::mutex mutex_;
  std::uint64_t last_delivery_id_ = 0;
  std::optional<Delivery> pending_;
};

// Main thread. Brings the product window forward and sends "native-intent"; a navigation is
// kept pending as well. Nothing is sent (and nothing kept) when no window can be opened.
void dispatch_intent(App& app, NativeIntent intent);

}  // namespace zelko
