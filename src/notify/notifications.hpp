#pragma once
// Desktop notifications for feed items: handing one to the desktop, deciding whether it may
// still be shown, and turning a click on it into a navigation of the product window.
// Every notification carries the watcher generation it was raised under: nothing of a
// replaced or ended session is shown or opened.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelko {

struct App;

inline constexpr std::string_view kDefaultNotificationPath = "/notifications";
inline constexpr std::string_view kNotificationsLogTarget =
    "zelko_desktop_lib::desktop_notifications";

// Main thread, once set-up has registered the watcher's state: from now on clicks are heard
// and `raise` hands notifications over. Later calls do nothing.
void connect_notifications(App& app);

// Any thread. Queues the notification for the main thread; false when it cannot be (not
// connected yet, or a text holds a NUL). Whether the desktop showed it comes later.
bool raise(App& app, std::string_view title, std::optional<std::string_view> body,
           std::optional<std::string_view> path, std::string_view id, std::uint64_t generation);

enum class ResponseKind {
  NotAccepted = -1,  // the desktop did not take the notification
  MayShow = 0,       // may it still be shown?
  Clicked = 1,       // the user clicked it: open its path
};

// Any thread; never waits for the main thread. True when the notification's generation is
// still current and a session exists (always false for NotAccepted, which puts the item back
// for the next poll). A click that is honoured queues the navigation for the main thread,
// which presents the window with `activation_token`.
bool response(App& app, std::string_view id, std::string_view path, std::uint64_t generation,
              ResponseKind kind, std::string activation_token = {});

// The settings view's test: a notification that opens the messages, shown only while signed in.
void raise_test_notification(App& app);

}  // namespace zelko
