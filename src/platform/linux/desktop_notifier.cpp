#include "platform/linux/desktop_notifier.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/linux/glib_util.hpp"
#include "platform/linux/launch_context.hpp"

namespace zelko::platform::gtk {

// ---- NotificationBook ---------------------------------------------------------------------

void NotificationBook::set_owner(std::string_view owner) {
  owner_heard_ = true;
  if (owner == owner_) return;
  // Another instance, or none: the ids and the capabilities of the one before mean nothing now.
  owner_ = owner;
  entries_.clear();
  body_markup_.reset();
}

void NotificationBook::capabilities(std::string_view sender, bool body_markup) {
  if (!owner_heard_) set_owner(sender);
  if (from_owner(sender)) body_markup_ = body_markup;
}

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

bool has_body_markup(const std::vector<std::string>& capabilities) {
  return std::ranges::find(capabilities, "body-markup") != capabilities.end();
}

bool NotificationBook::shown(std::string_view sender, std::uint32_t id,
                             Notification notification) {
  // The bus routed our call to the name's owner: a reply that comes before the watch has
  // reported anything is taken at its word, rather than refused and shown twice.
  if (!owner_heard_) set_owner(sender);
  if (!from_owner(sender)) return false;
  entries_.insert_or_assign(id, Entry{std::move(notification), {}, next_order_++});
  if (entries_.size() > kMaxEntries) {
    const auto oldest = std::min_element(
        entries_.begin(), entries_.end(),
        [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    entries_.erase(oldest);
  }
  return true;
}

void NotificationBook::activation_token(std::string_view sender, std::uint32_t id,
                                        std::string_view token) {
  if (!from_owner(sender) || token.size() > kMaxTokenBytes) return;
  if (auto it = entries_.find(id); it != entries_.end()) it->second.token = token;
}

std::optional<NotificationBook::Activation> NotificationBook::action_invoked(
    std::string_view sender, std::uint32_t id, std::string_view action) {
  if (!from_owner(sender) || action != "default") return std::nullopt;
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  // A token serves one activation; a later click brings its own.
  return Activation{it->second.notification, std::exchange(it->second.token, {})};
}

void NotificationBook::closed(std::string_view sender, std::uint32_t id) {
  if (from_owner(sender)) entries_.erase(id);
}

// ---- DesktopNotifier ----------------------------------------------------------------------

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

}  // namespace

const char* notification_settings_command(std::string_view d) {
  if (d.find("GNOME") != d.npos || d.find("Unity") != d.npos || d.find("ubuntu") != d.npos)
    return "gnome-control-center notifications";
  if (d.find("KDE") != d.npos) return "systemsettings kcm_notifications";
  if (d.find("XFCE") != d.npos) return "xfce4-notifyd-config";
  if (d.find("Cinnamon") != d.npos || d.find("X-Cinnamon") != d.npos)
    return "cinnamon-settings notifications";
  return nullptr;
}

namespace {

// D-Bus strings must be UTF-8; a text that is not is sent with its bad bytes replaced.
GVariant* utf8_string(const std::string& text) {
  if (g_utf8_validate(text.c_str(), -1, nullptr)) return g_variant_new_string(text.c_str());
  return g_variant_new_take_string(g_utf8_make_valid(text.c_str(), -1));
}

using Weak = std::weak_ptr<DesktopNotifier::State>;

void free_weak(gpointer data) noexcept { delete static_cast<Weak*>(data); }

}  // namespace

struct DesktopNotifier::State {
  std::string app_name;
  std::string desktop_id;
  std::optional<std::string> icon;  // looked up at the first notification
  GObjectPtr<GDBusConnection> bus;
  unsigned watch = 0;
  unsigned subscription = 0;
  NotificationBook book;
  std::function<void(const Notification&, const std::string&)> activated;

  // The icon as the installed desktop entry names it, else the entry's id.
  const std::string& icon_name() {
    if (!icon) {
      icon = desktop_id;
      const GObjectPtr<GDesktopAppInfo> info(
          g_desktop_app_info_new((desktop_id + ".desktop").c_str()));
      if (GIcon* named = info ? g_app_info_get_icon(G_APP_INFO(info.get())) : nullptr) {
        if (const GCharPtr text(g_icon_to_string(named)); text) icon = text.get();
      }
    }
    return *icon;
  }
};

namespace {

struct PendingNotify {
  Weak state;
  Notification notification;
  std::function<void(NotificationOutcome)> done;
  std::function<bool()> still_wanted;  // asked again after a round trip to the server
};

void on_owner_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                       gpointer data) noexcept {
  if (auto state = static_cast<Weak*>(data)->lock()) state->book.set_owner(owner ? owner : "");
}

void on_owner_vanished(GDBusConnection*, const gchar*, gpointer data) noexcept {
  if (auto state = static_cast<Weak*>(data)->lock()) state->book.set_owner("");
}

void on_server_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* member, GVariant* body, gpointer data) noexcept {
  try {
    auto state = static_cast<Weak*>(data)->lock();
    if (!state || !sender || !member || !body) return;
    const std::string_view name = member;
    if (name == "NotificationClosed" && g_variant_is_of_type(body, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0, reason = 0;
      g_variant_get(body, "(uu)", &id, &reason);
      state->book.closed(sender, id);
      return;
    }
    if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* text = nullptr;
    g_variant_get(body, "(u&s)", &id, &text);
    if (name == "ActivationToken") {
      state->book.activation_token(sender, id, text);
    } else if (name == "ActionInvoked") {
      auto activation = state->book.action_invoked(sender, id, text);
      if (activation && state->activated)
        state->activated(activation->notification, activation->token);
    }
  } catch (...) {
    // A click that cannot be handed over is dropped; the server's signals must not end us.
  }
}

void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<PendingNotify> pending(static_cast<PendingNotify*>(data));
  try {
    GErrorOut error;
    const GObjectPtr<GDBusMessage> reply(g_dbus_connection_send_message_with_reply_finish(
        G_DBUS_CONNECTION(source), result, error.out()));
    auto state = pending->state.lock();
    // The notifier is gone with the application: nobody is left to tell.
    if (!state) return;
    auto outcome = NotificationOutcome::Refused;
    GVariant* body = reply ? g_dbus_message_get_body(reply.get()) : nullptr;
    const char* sender = reply ? g_dbus_message_get_sender(reply.get()) : nullptr;
    const bool answered =
        reply && g_dbus_message_get_message_type(reply.get()) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN;
    if (answered && body && sender && g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
      guint32 id = 0;
      g_variant_get(body, "(u)", &id);
      // Kept only when it came from the server now running; otherwise it is retried later.
      if (state->book.shown(sender, id, std::move(pending->notification)))
        outcome = NotificationOutcome::Shown;
    }
    pending->done(outcome);
  } catch (...) {
    // `done` itself failed; there is nobody else to tell.
  }
}

void send_notify(DesktopNotifier::State& state, const std::string& server, bool body_markup,
                 std::unique_ptr<PendingNotify> pending) {
  const Notification& notification = pending->notification;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Without the "default" action some servers launch the desktop entry instead of telling
  // us about the click.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Open");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", utf8_string(state.desktop_id));
  g_variant_builder_add(&hints, "{sv}", "sound-name",
                        g_variant_new_string("message-new-instant"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));  // normal
  // Feed text is shown as given: a server that renders markup would let it format itself
  // and hide where a link leads.
  const std::string body = body_markup ? escape_markup(notification.body) : notification.body;
  GVariant* args = g_variant_new(
      "(@su@s@s@s@as@a{sv}i)", utf8_string(state.app_name), 0u,
      utf8_string(state.icon_name()), utf8_string(notification.title), utf8_string(body),
      g_variant_builder_end(&actions), g_variant_builder_end(&hints),
      -1);  // -1: the server's own timeout

  // To the instance whose capabilities were read, so the body is never sent in a form
  // meant for another one.
  const GObjectPtr<GDBusMessage> message(
      g_dbus_message_new_method_call(server.c_str(), kPath, kInterface, "Notify"));
  g_dbus_message_set_body(message.get(), args);
  // Sent as a message (not a proxy call) so the reply tells which server instance answered.
  g_dbus_connection_send_message_with_reply(state.bus.get(), message.get(),
                                            G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr,
                                            nullptr, on_notify_reply, pending.release());
}

void on_capabilities_reply(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<PendingNotify> pending(static_cast<PendingNotify*>(data));
  try {
    GErrorOut error;
    const GObjectPtr<GDBusMessage> reply(g_dbus_connection_send_message_with_reply_finish(
        G_DBUS_CONNECTION(source), result, error.out()));
    auto state = pending->state.lock();
    if (!state) return;
    GVariant* body = reply ? g_dbus_message_get_body(reply.get()) : nullptr;
    const char* sender = reply ? g_dbus_message_get_sender(reply.get()) : nullptr;
    const bool answered =
        reply && g_dbus_message_get_message_type(reply.get()) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN;
    // No server, or one that cannot say what it renders: retried at the next poll.
    if (!answered || !body || !sender || !g_variant_is_of_type(body, G_VARIANT_TYPE("(as)")))
      return pending->done(NotificationOutcome::Refused);
    std::vector<std::string> capabilities;
    GVariantIter* iter = nullptr;
    g_variant_get(body, "(as)", &iter);
    const gchar* capability = nullptr;
    while (g_variant_iter_loop(iter, "&s", &capability)) capabilities.emplace_back(capability);
    g_variant_iter_free(iter);
    const bool markup = has_body_markup(capabilities);
    state->book.capabilities(sender, markup);
    // The session may have changed while the server answered.
    if (pending->still_wanted && !pending->still_wanted())
      return pending->done(NotificationOutcome::Withdrawn);
    send_notify(*state, sender, markup, std::move(pending));
  } catch (...) {
    // `done` itself failed; there is nobody else to tell.
  }
}

}  // namespace

DesktopNotifier::DesktopNotifier(std::string app_name, std::string desktop_id)
    : state_(std::make_shared<State>()) {
  state_->app_name = std::move(app_name);
  state_->desktop_id = std::move(desktop_id);
  // The shared connection lives as long as the process, so our notifications stay up.
  state_->bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!state_->bus) return;
  state_->watch = g_bus_watch_name_on_connection(
      state_->bus.get(), kName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_owner_appeared,
      on_owner_vanished, new Weak(state_), free_weak);
  // Every sender is heard and checked against the name's owner here: a well-known sender
  // in the match rule is not something to rely on.
  state_->subscription = g_dbus_connection_signal_subscribe(
      state_->bus.get(), nullptr, kInterface, nullptr, kPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_server_signal, new Weak(state_), free_weak);
}

DesktopNotifier::~DesktopNotifier() {
  if (state_->watch) g_bus_unwatch_name(state_->watch);
  if (state_->subscription)
    g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->subscription);
}

void DesktopNotifier::show(Notification notification, std::function<bool()> still_wanted,
                           std::function<void(NotificationOutcome)> done) {
  if (still_wanted && !still_wanted()) return done(NotificationOutcome::Withdrawn);
  if (!state_->bus) return done(NotificationOutcome::Refused);
  auto pending = std::make_unique<PendingNotify>(PendingNotify{
      state_, std::move(notification), std::move(done), std::move(still_wanted)});
  // What the server does with markup is asked once per server instance.
  if (const auto markup = state_->book.body_markup())
    return send_notify(*state_, state_->book.owner(), *markup, std::move(pending));
  const GObjectPtr<GDBusMessage> message(
      g_dbus_message_new_method_call(kName, kPath, kInterface, "GetCapabilities"));
  g_dbus_connection_send_message_with_reply(state_->bus.get(), message.get(),
                                            G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr,
                                            nullptr, on_capabilities_reply, pending.release());
}

void DesktopNotifier::on_activated(
    std::function<void(const Notification& notification, const std::string& activation_token)>
        handler) {
  state_->activated = std::move(handler);
}

Status DesktopNotifier::open_settings() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  const char* command = notification_settings_command(desktop ? desktop : "");
  if (!command) return std::unexpected("This desktop has no known notification settings to open");
  GErrorOut error;
  const GObjectPtr<GAppInfo> app(
      g_app_info_create_from_commandline(command, nullptr, G_APP_INFO_CREATE_NONE, error.out()));
  if (app) {
    const GObjectPtr<GAppLaunchContext> context(new_launch_context());
    g_app_info_launch(app.get(), nullptr, context.get(), error.out());
  }
  if (!error) return {};
  return std::unexpected(error_text(error));
}

}  // namespace zelko::platform::gtk
