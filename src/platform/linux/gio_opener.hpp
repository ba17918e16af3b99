#pragma once
#include "platform/notifier.hpp"
#include "platform/opener.hpp"

namespace zelko::platform::gtk {

// Opens addresses with the user's default handler through GIO, which reports errors
// (unlike the show-URI helpers, which drop them).
class GioOpener final : public Opener {
 public:
  void open_uri(const std::string& uri, std::function<void(Status)> done) override;
};

// Opens the desktop's notification settings through GIO, with the settings panel of the
// desktops known to have one.
class DesktopNotifier final : public Notifier {
 public:
  void show(Notification notification, std::function<bool()> still_wanted,
            std::function<void(NotificationOutcome)> done) override;
  void on_activated(std::function<void(const Notification& notification,
                                       const std::string& activation_token)>
                        handler) override;
  Status open_settings() override;

 private:
  std::function<void(const Notification&, const std::string&)> activated_;
};

}  // namespace zelko::platform::gtk
