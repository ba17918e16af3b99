#pragma once
// System notifications: handing one to the desktop's notification service, hearing that the
// user activated it, and opening the desktop's notification settings.
#include <functional>
#include <string>

#include "platform/status.hpp"

namespace zelko::platform {

struct Notification {
  // Names the notification in `on_activated`; unique within the process.
  std::string id;
  std::string title;
  std::string body;  // may be empty
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Main thread. Shown at once with the system's default sound. `done` runs once, on the
  // main thread: true when the system accepted the notification, false when it refused it
  // or no notification service answered.
  virtual void show(const Notification& notification,
                    std::function<void(bool accepted)> done) = 0;
  // Main thread, before the first `show`. Runs on the main thread when the user activates a
  // notification of this process, with its id and the desktop's activation token ("" for
  // none), which the window brought forward presents itself with.
  virtual void on_activated(
      std::function<void(const std::string& id, const std::string& activation_token)> handler) = 0;
  // Main thread. Opens the desktop's notification settings, where the desktop in use has
  // a known way; otherwise the error says so.
  virtual Status open_settings() = 0;
};

}  // namespace zelko::platform
