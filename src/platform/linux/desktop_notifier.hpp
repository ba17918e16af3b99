#pragma once
// Desktop notifications through the session bus's notification server
// (org.freedesktop.Notifications), and the desktop's notification settings.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/notifier.hpp"

namespace zelko::platform::gtk {

// What this run has handed to the notification server now running: the server's ids and
// what each stands for, and what the server's signals mean for them. Ids belong to one
// server instance, so everything is forgotten when the bus name changes owner, and only
// the owner's own signals count. No bus calls here: the backend feeds it what arrives.
class NotificationBook {
 public:
  // A click to hand to the application.
  struct Activation {
    Notification notification;
    std::string token;  // "" when the server sent none
  };

  // Entries kept at most, for a server that never reports a notification closed.
  static constexpr std::size_t kMaxEntries = 512;
  // Longer activation tokens are not taken: real ones are a few dozen bytes.
  static constexpr std::size_t kMaxTokenBytes = 1024;

  // The unique name now owning the server's name; "" when nobody owns it.
  void set_owner(std::string_view owner);
  const std::string& owner() const { return owner_; }

  // The server `sender` answered Notify with `id`. False (nothing kept) when that server
  // is no longer the owner: the notification went to an instance that is gone. Before any
  // owner is reported, the server that answered is the owner.
  bool shown(std::string_view sender, std::uint32_t id, Notification notification);
  void activation_token(std::string_view sender, std::uint32_t id, std::string_view token);
  // The click to hand over, for the default action on a notification of ours.
  std::optional<Activation> action_invoked(std::string_view sender, std::uint32_t id,
                                           std::string_view action);
  void closed(std::string_view sender, std::uint32_t id);

  std::size_t size() const { return entries_.size(); }

  // What `sender` answered GetCapabilities: whether it renders markup in the body. Kept
  // for the owner only, and forgotten with it.
  void capabilities(std::string_view sender, bool body_markup);
  // The owner's answer, none until it has given one.
  std::optional<bool> body_markup() const { return body_markup_; }

 private:
  struct Entry {
    Notification notification;
    std::string token;
    std::uint64_t order = 0;  // when it was entered, to drop the oldest at the cap
  };

  bool from_owner(std::string_view sender) const {
    return !owner_.empty() && sender == owner_;
  }

  std::string owner_;
  bool owner_heard_ = false;  // whether the name's owner has been reported yet
  std::map<std::uint32_t, Entry> entries_;
  std::uint64_t next_order_ = 0;
  std::optional<bool> body_markup_;
};

// The body as a server that renders markup shows it as given: `&`, `<` and `>` as entities.
std::string escape_markup(std::string_view text);

// The command that opens the notification settings of the desktop named as in
// XDG_CURRENT_DESKTOP, or null for a desktop without a known one.
const char* notification_settings_command(std::string_view desktop);

// Whether a GetCapabilities answer holds "body-markup".
bool has_body_markup(const std::vector<std::string>& capabilities);

// Hands notifications to the server from the application's long-lived session-bus
// connection (some servers drop a client's notifications when its connection goes) and
// hears the server's clicks. Without a bus or a server, every notification is refused.
class DesktopNotifier final : public Notifier {
 public:
  // `app_name` is the product's name; `desktop_id` the desktop entry's id without
  // ".desktop", which also names the icon when no installed entry names another.
  DesktopNotifier(std::string app_name, std::string desktop_id);
  ~DesktopNotifier() override;
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  void show(Notification notification, std::function<bool()> still_wanted,
            std::function<void(NotificationOutcome)> done) override;
  void on_activated(std::function<void(const Notification& notification,
                                       const std::string& activation_token)>
                        handler) override;
  Status open_settings() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zelko::platform::gtk
