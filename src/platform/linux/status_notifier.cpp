/*
 * Shows a tray icon with a menu on the session bus and keeps it registered with whichever tray
 * host is running. The image is first scaled to several sizes and turned into one variant that
 * property reads hand out. Showing then exports the item, takes a bus name, builds the menu and
 * last watches for the host, since registering needs the others in place. Calls from the host,
 * menu signals and watcher events all come back through C callbacks that get the same State
 * pointer. That pointer has to stay valid until the destructor has cut each of those connections.
 */
#include "platform/linux/status_notifier.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <utility>

#include "platform/linux/glib_util.hpp"
#include "util/log.hpp"

namespace zelko::platform::gtk {

// ---- the pure parts -------------------------------------------------------------------------

std::vector<std::uint8_t> argb32_network_order(std::span<const std::uint8_t> rgba) {
  std::vector<std::uint8_t> out;
  // The integer division cuts to whole pixels: 10 bytes give 10 / 4 * 4 = 8, so the loop's i + 3
  // stays inside the span.
  const std::size_t whole = rgba.size() / 4 * 4;
  out.reserve(whole);
  for (std::size_t i = 0; i < whole; i += 4) {
    // Alpha moves to the front: the bytes 10, 20, 30, 255 come out as 255, 10, 20, 30.
    out.push_back(rgba[i + 3]);
    out.push_back(rgba[i]);
    out.push_back(rgba[i + 1]);
    out.push_back(rgba[i + 2]);
  }
  return out;
}

// Only decodes, then leaves the scaling to the overload below, so both ways in give the same
// checks and pixel layout.
std::expected<std::vector<RgbaImage>, std::string> tray_icon_images(
    std::span<const std::uint8_t> png, std::span<const int> sizes) {
  if (png.empty()) return std::unexpected(std::string("the tray icon is empty"));
  auto icon = IconImages::decode(png);
  if (!icon) return std::unexpected("the tray icon could not be read: " + icon.error());
  return tray_icon_images(**icon, sizes);
}

// All or nothing: the first size that can't be made ends the call with an error, and the images
// already made are dropped.
std::expected<std::vector<RgbaImage>, std::string> tray_icon_images(
    IconImages& icon, std::span<const int> sizes) {
  std::vector<RgbaImage> images;
  for (const int size : sizes) {
    // The shared image stays as it is: one without alpha gets a copy with it.
    GdkPixbuf* shared = icon.at(size);
    // The pointer from at() is borrowed, so a reference is added for the smart pointer to give
    // back. Without it the shared image would lose a reference at the end of each round.
    GObjectPtr<GdkPixbuf> scaled(shared ? GDK_PIXBUF(g_object_ref(shared)) : nullptr);
    if (scaled && !gdk_pixbuf_get_has_alpha(scaled.get()))
      scaled.reset(gdk_pixbuf_add_alpha(scaled.get(), FALSE, 0, 0, 0));
    // The row copy below counts on four channels of 8 bits, that is size * 4 bytes of pixels a
    // row, so any other layout is refused here.
    if (!scaled || gdk_pixbuf_get_n_channels(scaled.get()) != 4 ||
        gdk_pixbuf_get_bits_per_sample(scaled.get()) != 8)
      return std::unexpected("the tray icon could not be scaled to " + std::to_string(size) +
                             " pixels");
    // gdk-pixbuf keeps straight RGBA, rows padded to the rowstride.
    RgbaImage image{.width = size, .height = size, .pixels = {}};
    image.pixels.reserve(std::size_t(size) * std::size_t(size) * 4);
    const guint8* pixels = gdk_pixbuf_read_pixels(scaled.get());
    const int stride = gdk_pixbuf_get_rowstride(scaled.get());
    // Rows are copied one at a time to leave out padding: for size 22 each row gives 88 bytes, and
    // the next one starts a stride further on, not 88 bytes.
    for (int y = 0; y < size; ++y) {
      const guint8* row = pixels + std::ptrdiff_t(y) * stride;
      image.pixels.insert(image.pixels.end(), row, row + std::ptrdiff_t(size) * 4);
    }
    images.push_back(std::move(image));
  }
  return images;
}

// Answers true once per owner: ":1.5" gives true, ":1.5" again false, then ":1.9" true. An empty
// owner is never registered with and leaves the stored one alone.
bool TrayRegistration::watcher_appeared(std::string_view owner) {
  if (owner.empty() || owner == registered_with_) return false;
  registered_with_ = owner;
  return true;
}

// Forgetting the owner makes the next appearance register again, even under the same name. The
// exchange returns the old flag, so the first call gives true and later ones false; nothing sets
// the flag back.
bool TrayRegistration::watcher_vanished() {
  registered_with_.clear();
  return !std::exchange(warned_, true);
}

// ---- the item on the bus ------------------------------------------------------------------

namespace {

constexpr std::string_view kTarget = "zelko_desktop_lib::tray";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Used twice, for the menu server and for the Menu property; the two must agree or the host looks
// for the menu in the wrong place.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Key under which show() stores a row's id on its menu item and on_item_activated finds it again.
constexpr const char* kIdKey = "zelko-menu-id";

// GDBus passes on only the members declared here, so a new property or method needs an entry in
// this text as well as a branch in its handler.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="ProvideXdgActivationToken">
      <arg name="token" type="s" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewIcon"/>
    <signal name="NewTitle"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

// D-Bus strings must be UTF-8; a text that is not goes with its bad bytes replaced.
GVariant* utf8_string(const std::string& text) {
  // The length -1 means up to the terminating NUL, so text after an embedded NUL is left out.
  if (g_utf8_validate(text.c_str(), -1, nullptr)) return g_variant_new_string(text.c_str());
  // g_utf8_make_valid allocates a new string and the variant takes it over, so nothing is freed
  // here.
  return g_variant_new_take_string(g_utf8_make_valid(text.c_str(), -1));
}

void release_variant(GVariant* v) noexcept { g_variant_unref(v); }
void release_node(GDBusNodeInfo* n) noexcept { g_dbus_node_info_unref(n); }

}  // namespace

// Lives on the heap so that its address, which the C callbacks keep as their data, doesn't change.
// GDBus runs its handlers in the main context of the thread that called show(), and no lock guards
// the fields.
struct StatusNotifierTray::State {
  std::string id;
  std::shared_ptr<IconImages> decoded;  // until shown: the host's decode of the same icon
  // Built by show() from the process id: process 4321 gets org.kde.StatusNotifierItem-4321-1.
  std::string bus_name;
  TrayIcon icon;
  GObjectPtr<GDBusConnection> bus;
  GlibPtr<GDBusNodeInfo, release_node> node;
  GlibPtr<GVariant, release_variant> pixmaps;  // a(iiay), floating reference sunk
  GObjectPtr<DbusmenuServer> menu;
  GObjectPtr<DbusmenuMenuitem> root;
  // Keeps a reference to each menu item so the destructor can still reach it to disconnect its
  // handler.
  std::vector<GObjectPtr<DbusmenuMenuitem>> items;
  // GDBus registration id; 0 means not exported. show() also reads it to refuse a second call.
  unsigned object = 0;
  unsigned watch = 0;
  // Set only once the bus has granted the name, so the destructor releases nothing it did not get.
  bool owns_name = false;
  TrayRegistration registration;

  std::string activation_token;  // given by the host just before a click, for it only

  // Runs below C code that exceptions must not pass through, so they stop here. The exchange
  // empties the token as it hands it over, so the next click can't use it again.
  void click() noexcept {
    try {
      if (icon.on_click) icon.on_click(std::exchange(activation_token, {}));
    } catch (...) {
      log::error("a tray click could not be handled", kTarget);
    }
  }

  // The caller gets a value to consume, or null for an unknown name, which on_get_property turns
  // into a D-Bus error.
  GVariant* property(std::string_view name) const {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return utf8_string(id);
    if (name == "Title") return utf8_string(icon.tooltip);
    if (name == "Status") return g_variant_new_string("Active");
    // The pixmaps carry the icon; a themed name would need an installed icon.
    if (name == "IconName") return g_variant_new_string("");
    // The stored variant is no longer floating, so GDBus will drop one reference after the read;
    // the extra one taken here keeps the pixmaps for the next read.
    if (name == "IconPixmap") return g_variant_ref(pixmaps.get());
    // In the format, @ takes a ready GVariant and a plain s a C string. The empty pixmap array has
    // no element to infer a type from, so its type is given.
    if (name == "ToolTip")
      return g_variant_new("(s@a(iiay)@ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           utf8_string(icon.tooltip), "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  void register_item() {
    // Asynchronous, so a slow host doesn't hold up the main loop. The callback gets null as its
    // data and doesn't touch State, so the reply may arrive after the tray is gone.
    g_dbus_connection_call(
        bus.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) noexcept {
          GErrorOut error;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
          if (reply) {
            g_variant_unref(reply);
            return;
          }
          try {
            log::warn("the tray host did not take the tray icon: " + error_text(error), kTarget);
          } catch (...) {
          }
        },
        nullptr);
  }
};

namespace {

using State = StatusNotifierTray::State;

// Every call is answered once: an unknown method gets an error and returns early, while the rest,
// Scroll included, reach the empty reply at the end.
void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                    const gchar* method, GVariant* args, GDBusMethodInvocation* invocation,
                    gpointer data) noexcept {
  // The bus checked the arguments against the interface before this is called.
  auto* state = static_cast<State*>(data);
  const std::string_view name = method ? method : "";
  if (name == "ProvideXdgActivationToken") {
    // Longer ones are not taken: real tokens are a few dozen bytes.
    constexpr std::size_t kMaxTokenBytes = 1024;
    const char* token = nullptr;
    // The & in the format borrows the string from args, so it is copied into activation_token
    // before the handler returns.
    g_variant_get(args, "(&s)", &token);
    const std::string_view text = token ? token : "";
    try {
      // A token of 1024 bytes is kept; one of 1025 stores an empty string, which also removes an
      // earlier token.
      state->activation_token = text.size() <= kMaxTokenBytes ? std::string(text) : std::string();
    } catch (...) {
    }
  } else if (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu") {
    // The host opens the menu itself on a right click; the window comes up with it.
    state->click();
  } else if (name != "Scroll") {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method ? method : "");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* property, GError** error, gpointer data) noexcept {
  // An exception ends in the same error as an unknown name, because a null result must come with
  // the error set.
  try {
    if (GVariant* value = static_cast<State*>(data)->property(property ? property : ""))
      return value;
  } catch (...) {
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s",
              property ? property : "");
  return nullptr;
}

// There is no setter, as every property is declared read-only.
constexpr GDBusInterfaceVTable kVTable = {on_method_call, on_get_property, nullptr, {}};

// The id is the copy the item itself owns, so it stays valid while the signal runs. Separators
// never get here, since show() connects only rows with a label.
void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) noexcept {
  auto* state = static_cast<State*>(data);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  if (!id || !state->icon.on_select) return;
  try {
    state->icon.on_select(id);
  } catch (...) {
    log::error("a tray menu selection could not be handled", kTarget);
  }
}

// Hosts that open the menu themselves on a right click never call ContextMenu: the menu
// being opened shows the window as the click would.
gboolean on_menu_about_to_show(DbusmenuMenuitem*, gpointer data) noexcept {
  static_cast<State*>(data)->click();
  return FALSE;
}

gboolean on_menu_opened(DbusmenuMenuitem*, const gchar*, GVariant*, guint,
                        gpointer data) noexcept {
  // A host may cause both this and the about-to-show handler for one opening, so on_click must
  // bear a repeat; only the first gets the token.
  static_cast<State*>(data)->click();
  return FALSE;  // the menu's own handling goes on
}

// Also called soon after the watch starts if a host is already there, which is why show() makes no
// registration call of its own.
void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                         gpointer data) noexcept {
  auto* state = static_cast<State*>(data);
  try {
    if (state->registration.watcher_appeared(owner ? owner : "")) state->register_item();
  } catch (...) {
  }
}

// Also called when the watch starts and no host is running, so the warning can come right after
// show().
void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) noexcept {
  auto* state = static_cast<State*>(data);
  try {
    if (state->registration.watcher_vanished())
      log::warn("no tray host is running; the tray icon waits for one", kTarget);
  } catch (...) {
  }
}

GVariant* pixmaps_variant(const std::vector<RgbaImage>& images) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& image : images) {
    // The variant below copies these bytes, so the vector may go at the end of each round.
    const auto argb = argb32_network_order(image.pixels);
    g_variant_builder_add(&builder, "(ii@ay)", image.width, image.height,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(),
                                                    argb.size(), 1));
  }
  // Sinking the floating reference makes it a full one that State::pixmaps can own and release.
  return g_variant_ref_sink(g_variant_builder_end(&builder));
}

}  // namespace

StatusNotifierTray::StatusNotifierTray(std::string item_id, std::shared_ptr<IconImages> icon)
    : state_(std::make_unique<State>()) {
  state_->id = std::move(item_id);
  state_->decoded = std::move(icon);
}

// The watch goes first so that no new registration starts. Handlers are disconnected because the
// menu server may hold the items longer than this object, and they would be left with a pointer to
// a freed State.
StatusNotifierTray::~StatusNotifierTray() {
  auto& s = *state_;
  if (s.watch) g_bus_unwatch_name(s.watch);
  for (auto& item : s.items) g_signal_handlers_disconnect_by_data(item.get(), &s);
  if (s.root) g_signal_handlers_disconnect_by_data(s.root.get(), &s);
  if (s.object) g_dbus_connection_unregister_object(s.bus.get(), s.object);
  if (s.owns_name) {
    // The connection is shared and can outlive the tray, so the name would otherwise stay taken.
    // No callback is given, as nobody is left to hear the answer.
    g_dbus_connection_call(s.bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ReleaseName",
                           g_variant_new("(s)", s.bus_name.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
}

Status StatusNotifierTray::show(TrayIcon icon) {
  auto& s = *state_;
  if (s.object) return std::unexpected("The tray icon is already shown");
  // Let go of after this: only the pixmaps made from it are kept.
  const std::shared_ptr<IconImages> decoded = std::exchange(s.decoded, nullptr);
  // The shared decode is used only if it was made from these same bytes; otherwise they are
  // decoded afresh.
  auto images = decoded && decoded->holds(icon.icon_png)
                    ? tray_icon_images(*decoded, kTrayIconSizes)
                    : tray_icon_images(icon.icon_png, kTrayIconSizes);
  if (!images) return std::unexpected(images.error());
  s.pixmaps.reset(pixmaps_variant(*images));
  // Moved only after the images are made, since both ways above read icon.icon_png.
  s.icon = std::move(icon);
  // The icon bytes belong to the caller; only the pixmaps made from them are kept.
  s.icon.icon_png = {};

  GErrorOut error;
  // The shared connection: the menu server exports on it too, and the item must live there.
  s.bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!s.bus) return std::unexpected("The tray needs the session bus: " + error_text(error));

  s.node.reset(g_dbus_node_info_new_for_xml(kIntrospection, error.out()));
  if (!s.node) return std::unexpected("The tray interface is invalid: " + error_text(error));
  // Exported before the name is taken and the host told, so the host finds the properties when it
  // asks.
  s.object = g_dbus_connection_register_object(s.bus.get(), kItemPath, s.node->interfaces[0],
                                               &kVTable, &s, nullptr, error.out());
  if (!s.object)
    return std::unexpected("The tray icon could not be put on the bus: " + error_text(error));

  // A name of our own, in the form hosts expect of an item.
  s.bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  const GlibPtr<GVariant, release_variant> owned(g_dbus_connection_call_sync(
      s.bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", s.bus_name.c_str(), 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  if (!owned)
    return std::unexpected("The tray icon's bus name could not be taken: " + error_text(error));
  guint32 answer = 0;
  g_variant_get(owned.get(), "(u)", &answer);
  // With queueing ruled out, a name held by another connection gets a different answer and ends
  // here.
  if (answer != 1 && answer != 4)  // primary owner, or already it
    return std::unexpected("The tray icon's bus name " + s.bus_name + " is taken");
  s.owns_name = true;

  s.menu.reset(dbusmenu_server_new(kMenuPath));
  s.root.reset(dbusmenu_menuitem_new());
  DbusmenuMenuitem* root = s.root.get();
  g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                   G_CALLBACK(on_menu_about_to_show), &s);
  g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_EVENT "::opened", G_CALLBACK(on_menu_opened),
                   &s);
  for (const auto& row : s.icon.actions) {
    if (row.place != MenuPlace::Tray) continue;
    GObjectPtr<DbusmenuMenuitem> item(dbusmenu_menuitem_new());
    if (row.standard == StandardAction::Separator) {
      dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_TYPE,
                                     "separator");
    } else {
      const std::string label(row.label);
      dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
      // g_strndup copies size() bytes and adds the NUL that the handler's plain C string needs;
      // g_free runs when the item goes.
      g_object_set_data_full(G_OBJECT(item.get()), kIdKey,
                             g_strndup(row.id.data(), row.id.size()), g_free);
      g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(on_item_activated), &s);
    }
    dbusmenu_menuitem_child_append(root, item.get());
    s.items.push_back(std::move(item));
  }
  // The root is handed over once all rows are in it, so the server starts with the whole menu.
  dbusmenu_server_set_root(s.menu.get(), root);

  // Registered with each watcher that appears, so the icon comes back when the panel does.
  s.watch = g_bus_watch_name_on_connection(s.bus.get(), kWatcherName,
                                           G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                           on_watcher_vanished, &s, nullptr);
  return {};
}

}  // namespace zelko::platform::gtk
