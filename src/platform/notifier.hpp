#pragma once
// System notifications: handing one to the desktop's notification service, hearing that the
// user clicked it, and opening the desktop's notification settings.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/status.hpp"

namespace zelko::platform {

struct Notification {
  std::string title;
  std::string body;  // may be empty
  // What the notification stands for; handed back unchanged when the user clicks it.
  std::string item_id;
  std::string path;
  std::uint64_t generation = 0;
};

enum class NotificationOutcome {
  Shown,      // the notification service accepted it
  Withdrawn,  // `still_wanted` said no: nothing was handed over
  Refused,    // no notification service answered, or it reported an error
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Main thread. Shown at once with the desktop's sound for new messages. `still_wanted`
  // runs on the main thread right before the notification is handed over; false withdraws
  // it. `done` runs once, on the main thread.
  virtual void show(Notification notification, std::function<bool()> still_wanted,
                    std::function<void(NotificationOutcome)> done) = 0;
  // Main thread, before the first `show`. Runs on the main thread when the user clicks a
  // notification that this run handed to the notification service now running, with the
  // notification as it was shown and the desktop's activation token ("" for none), which
  // the window brought forward presents itself with.
  virtual void on_activated(std::function<void(const Notification& notification,
                                               const std::string& activation_token)>
                                handler) = 0;
  // Main thread. Opens the desktop's notification settings, where the desktop in use has
  // a known way; otherwise the error says so.
  virtual Status open_settings() = 0;
};

}  // namespace zelko::platform
