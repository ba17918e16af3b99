/*
 * Publishes the application's badge count as a D-Bus signal on the session bus. set_count sends a
 * count and stores it once the send succeeded; a watch on the listener's bus name calls resend,
 * which repeats the stored count for a listener that starts later. Both go through send_, which is
 * either the bus sender or the function given to the constructor.
 */
#include "platform/linux/launcher_badge.hpp"

#include <gio/gio.h>

#include "platform/linux/glib_util.hpp"

namespace zelko::platform::gtk {
namespace {

constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
constexpr const char* kPath = "/com/canonical/unity/launcherentry/1";
constexpr const char* kListener = "com.canonical.Unity";

}  // namespace

LauncherBadge::LauncherBadge(std::string desktop_id)
    : app_uri_("application://" + desktop_id + ".desktop"),
      send_([this](std::optional<std::int64_t> count) { return send_on_bus(count); }) {
  // The callback gets this object as its user data, so the watch must not outlive it; the
  // destructor drops it.
  watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kListener, G_BUS_NAME_WATCHER_FLAGS_NONE,
                            reinterpret_cast<GBusNameAppearedCallback>(&on_listener_appeared),
                            nullptr, this, nullptr);
}

LauncherBadge::LauncherBadge(Send send) : send_(std::move(send)) {}

LauncherBadge::~LauncherBadge() {
  if (watch_) g_bus_unwatch_name(watch_);
}

void LauncherBadge::on_listener_appeared(void*, const char*, const char*, void* self) noexcept {
  try {
    static_cast<LauncherBadge*>(self)->resend();
  } catch (...) {
    // Best effort: the listener may go again.
  }
}

void LauncherBadge::resend() {
  std::lock_guard lock(mutex_);
  (void)send_(count_);  // best effort: the listener may go again
}

Status LauncherBadge::set_count(std::optional<std::int64_t> count) {
  // Zero and negative counts become no count, so set_count(0) sends count 0 with count-visible
  // false.
  if (count && *count <= 0) count.reset();
  // Emitting only queues the message on the connection, so the lock is held briefly.
  std::lock_guard lock(mutex_);
  // A failed send leaves count_ as it was, so a later resend repeats the last count that went out.
  if (auto r = send_(count); !r) return r;
  count_ = count;
  return {};
}

Status LauncherBadge::send_on_bus(std::optional<std::int64_t> count) {
  GErrorOut error;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (bus) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // The count is a 64-bit integer: some docks reject a 32-bit one.
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
    g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
    g_dbus_connection_emit_signal(bus.get(), nullptr, kPath, kInterface, "Update",
                                  g_variant_new("(sa{sv})", app_uri_.c_str(), &props),
                                  error.out());
  }
  // A failed bus connection leaves bus null and error set, so it is reported here like a failed
  // emit.
  if (!error) return {};
  return std::unexpected(error_text(error));
}

}  // namespace zelko::platform::gtk
