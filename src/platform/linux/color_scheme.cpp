/*
 * Keeps GTK's dark-theme setting in step with the desktop's settings portal over the session bus.
 * Starting records GTK's current value as the fallback, subscribes to changes and sends one
 * asynchronous read; the read's answer and later change signals go through the same unwrapping and
 * the same apply step. The state is shared between the follower and a read in flight, while the
 * signal handler only borrows it, so the destructor has to end the subscription before the state
 * is let go.
 */
#include "platform/linux/color_scheme.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>

#include "platform/linux/glib_util.hpp"
#include "util/log.hpp"

namespace zelko::platform::gtk {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr int kReadTimeoutMs = 5000;
// A variant inside a variant at most this deep is looked into.
constexpr int kMaxWrapping = 2;

using VariantPtr = GlibPtr<GVariant, g_variant_unref>;

}  // namespace

std::optional<bool> prefers_dark(std::uint32_t color_scheme) {
  switch (color_scheme) {
    case 1:
      return true;
    case 2:
      return false;
    default:
      return std::nullopt;
  }
}

// Looks at the value itself and then under up to two wrappings. A uint32 inside two variants is
// unwrapped at depths 0 and 1 and returned at depth 2; with a third wrapping the loop ends and the
// result is nothing.
std::optional<std::uint32_t> color_scheme_of(GVariant* value) {
  if (!value) return std::nullopt;
  VariantPtr held(g_variant_ref(value));
  for (int depth = 0; depth <= kMaxWrapping; ++depth) {
    if (g_variant_is_of_type(held.get(), G_VARIANT_TYPE_UINT32))
      return g_variant_get_uint32(held.get());
    if (!g_variant_is_of_type(held.get(), G_VARIANT_TYPE_VARIANT)) return std::nullopt;
    // The inner value comes with its own reference and is fetched before reset releases the outer
    // one.
    held.reset(g_variant_get_variant(held.get()));
  }
  return std::nullopt;
}

struct ColorSchemeFollower::State {
  GObjectPtr<GDBusConnection> bus;
  GObjectPtr<GCancellable> cancel{g_cancellable_new()};
  guint subscription = 0;
  gboolean gtk_default = FALSE;  // GTK's own preference, before the portal's was applied
  bool heard_change = false;     // a change outranks a read that is answered after it

  void apply(std::optional<std::uint32_t> scheme) const {
    const std::optional<bool> dark = scheme ? prefers_dark(*scheme) : std::nullopt;
    // With gtk_default TRUE, scheme 2 gives FALSE and a later 0 gives TRUE again: no preference
    // restores the starting value rather than keeping the last one applied.
    const gboolean wanted = dark ? gboolean(*dark) : gtk_default;
    GtkSettings* settings = gtk_settings_get_default();
    gboolean now = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
    // Written only on a difference, since setting a property notifies its listeners even when the
    // value stays the same.
    if (now != wanted) g_object_set(settings, "gtk-application-prefer-dark-theme", wanted, nullptr);
  }
};

namespace {

using State = ColorSchemeFollower::State;

void on_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                GVariant* params, gpointer data) noexcept {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  const char* space = nullptr;
  const char* key = nullptr;
  GVariant* raw = nullptr;
  // The two strings point into params, but the value is a new reference that has to be released,
  // also when the signal is about another setting.
  g_variant_get(params, "(&s&sv)", &space, &key, &raw);
  const VariantPtr value(raw);
  if (g_strcmp0(space, kNamespace) != 0 || g_strcmp0(key, kKey) != 0) return;
  auto* state = static_cast<State*>(data);
  state->heard_change = true;
  state->apply(color_scheme_of(value.get()));
}

// No portal, or one without the setting: GTK's own preference holds, nothing to report.
bool quietly_absent(const GError* error) {
  if (!error) return false;
  // Null for an error that did not come from the bus, such as a local timeout; the name is then
  // empty and the failure gets logged.
  GCharPtr remote(g_dbus_error_get_remote_error(error));
  const std::string name = remote ? remote.get() : "";
  return name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
         name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
         name == "org.freedesktop.portal.Error.NotFound";
}

struct Read {
  std::shared_ptr<State> state;
  bool older = false;  // Read, for portals without ReadOne
};

void start_read(std::shared_ptr<State> state, bool older);

void on_read(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  const std::unique_ptr<Read> read(static_cast<Read*>(data));
  GErrorOut error;
  const VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result,
                                                       error.out()));
  // The follower's destructor cancelled the read, so GTK's setting is left alone.
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  State& state = *read->state;
  if (!reply) {
    // The older flag limits the fallback to one retry: an unknown method on the second call is
    // logged instead.
    if (!read->older && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
      start_read(read->state, true);
      return;
    }
    if (!quietly_absent(error.get()))
      log::warn("could not read the desktop's colour scheme: " + error_text(error));
    return;
  }
  if (state.heard_change) return;
  VariantPtr value(g_variant_get_child_value(reply.get(), 0));
  state.apply(color_scheme_of(value.get()));
}

void start_read(std::shared_ptr<State> state, bool older) {
  // Both pointers are taken before state is moved into the Read, which then keeps the two objects
  // alive until on_read deletes it.
  GDBusConnection* bus = state->bus.get();
  GCancellable* cancel = state->cancel.get();
  g_dbus_connection_call(bus, kPortal, kPath, kSettings, older ? "Read" : "ReadOne",
                         g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kReadTimeoutMs, cancel, on_read,
                         new Read{std::move(state), older});
}

}  // namespace

std::unique_ptr<ColorSchemeFollower> ColorSchemeFollower::start() {
  std::unique_ptr<ColorSchemeFollower> follower(new ColorSchemeFollower());
  auto state = std::make_shared<State>();
  // Has to come before anything is applied, or the fallback would be the portal's choice instead
  // of GTK's own.
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
               &state->gtk_default, nullptr);
  follower->state_ = state;
  state->bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!state->bus) return follower;  // no session bus: GTK's own preference
  // Subscribed before the read, so a change made meanwhile is not missed.
  state->subscription = g_dbus_connection_signal_subscribe(
      state->bus.get(), kPortal, kSettings, "SettingChanged", kPath, kNamespace,
      G_DBUS_SIGNAL_FLAGS_NONE, on_changed, state.get(), nullptr);
  start_read(state, false);
  return follower;
}

ColorSchemeFollower::~ColorSchemeFollower() {
  if (!state_) return;
  // A cancelled read still reaches on_read, which frees its Read and with it the last hold on the
  // state.
  g_cancellable_cancel(state_->cancel.get());
  if (state_->subscription) g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->subscription);
}

}  // namespace zelko::platform::gtk
