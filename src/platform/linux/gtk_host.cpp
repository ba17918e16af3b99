// The web-view host itself: initialises GTK and the web context (data folders, sandbox,
// asset scheme, automation, style, icon), runs the main loop and the tasks posted to it,
// keeps the map of windows by label, and passes the windows' and pages' events to the
// application's handlers. The window, its bridge, the scheme, automation and the
// toolkit workarounds live in units of their own.
#include "platform/linux/gtk_host.hpp"

#include <gdk/gdkwayland.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <utility>

#include "platform/linux/color_scheme.hpp"
#include "platform/linux/curl_library.hpp"
#include "platform/linux/glib_util.hpp"
#include "platform/linux/gtk_compat.hpp"
#include "platform/linux/gtk_host_internal.hpp"
#include "platform/linux/icon_images.hpp"
#include "platform/linux/wayland_display.hpp"
#include "util/folders.hpp"

namespace zelko::platform::gtk {

struct GtkHost::Native {
  // Declared first, released last: the style provider goes before the web context.
  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<GtkCssProvider> css;
  std::function<void()> on_ready;
  bool quitting = false;
  std::string activation_token;  // for the next window presented
  std::unique_ptr<ColorSchemeFollower> color_scheme;
  std::shared_ptr<IconImages> window_icons;  // until set on the windows
};

namespace {

gboolean run_posted(gpointer data) noexcept {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); }

// The sizes the desktop picks from for a window's icon, up to twice the largest it shows
// (a scaled display counts in device pixels). Given the 512 px source icon alone, GDK sets
// no icon on the window at all.
constexpr int kWindowIconSizes[] = {16, 24, 32, 48, 64, 96, 128, 256};

void set_window_icons(IconImages& icon) {
  GList* icons = nullptr;  // GTK takes its own references
  for (const int size : kWindowIconSizes)
    if (GdkPixbuf* scaled = icon.at(size)) icons = g_list_append(icons, scaled);
  gtk_window_set_default_icon_list(icons);
  g_list_free(icons);
}

gboolean quit_on_signal(gpointer) noexcept {
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

GtkHost::GtkHost(BackendSettings settings)
    : config_(std::move(settings)),
      bridge_origins_{config_.asset_scheme + "://localhost/*", config_.web_app_origin + "/*"},
      native_(std::make_unique<Native>()) {}

GtkHost::~GtkHost() {
  windows_.clear();
}

std::expected<std::unique_ptr<GtkHost>, std::string> GtkHost::create(
    BackendSettings settings, const AppDirs& dirs, const std::vector<std::string>& args,
    std::shared_ptr<IconImages> icon) {
  g_set_prgname(settings.bundle_id.c_str());
  g_set_application_name(settings.product_name.c_str());
  // Set before the toolkit starts its threads; the web processes inherit it.
  const char* runtime_dir = g_getenv("XDG_RUNTIME_DIR");
  const auto wayland =
      sandbox_wayland_display(g_getenv("WAYLAND_DISPLAY") ?: "", runtime_dir ? runtime_dir : "");
  if (wayland && *wayland) g_setenv("WAYLAND_DISPLAY", (*wayland)->c_str(), TRUE);
  GErrorOut error;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, error.out()))
    return std::unexpected("could not initialise the display: " +
                           error_text(error, "no display is available"));
  // Only matters where the windows are on Wayland.
  if (!wayland && GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()))
    return std::unexpected("could not initialise the display: " + wayland.error());

  std::unique_ptr<GtkHost> host(new GtkHost(std::move(settings)));
  const std::string data_dir = (dirs.data / "webview").string();
  const std::string cache_dir = (dirs.data / "webview-cache").string();
  // WebKit would make them 0755: the pages' storage and cache are the user's only.
  for (const std::string& folder : {data_dir, cache_dir}) {
    make_folder_private(folder);
    (void)create_private_folders(folder);
  }
  {
    const GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(),
        nullptr));
    host->native_->context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  }
  WebKitWebContext* context = host->native_->context.get();
  compat::confine_web_processes(context);
  if (std::ranges::find(args, std::string_view("--automation")) != args.end())
    host->automation_ = allow_automation(context, *host);
  register_asset_scheme(context, *host);
  host->native_->css = compat::install_style_overrides();
  host->native_->color_scheme = ColorSchemeFollower::start();
  host->native_->window_icons = std::move(icon);
  return host;
}

int GtkHost::run(std::function<void()> on_ready) {
  native_->on_ready = std::move(on_ready);
  g_unix_signal_add(SIGTERM, quit_on_signal, nullptr);
  g_unix_signal_add(SIGINT, quit_on_signal, nullptr);
  post_to_main([this] {
    if (handlers_.run_event) handlers_.run_event(RunEvent::Ready);
    if (native_->on_ready) native_->on_ready();
    finish_start_up();  // when no window loaded its page
  });
  gtk_main();
  if (handlers_.run_event) handlers_.run_event(RunEvent::Exit);
  return exit_status_;
}

void GtkHost::finish_start_up() {
  // libcurl and its TLS stack load while the web process starts, for the page's first
  // request. Not sooner: the toolkit and the web context load libraries of their own before,
  // and two threads loading libraries take turns.
  start_loading_curl();
  // Scaling the icon to every size takes a while; GTK puts a default icon set later on the
  // windows made before.
  if (auto icon = std::exchange(native_->window_icons, nullptr)) set_window_icons(*icon);
}

std::expected<std::shared_ptr<Window>, std::string> GtkHost::create_window(
    const WindowOptions& options) {
  if (windows_.contains(options.label))
    return std::unexpected("A window labelled " + options.label + " already exists");
  auto window = std::make_shared<GtkHostWindow>(*this, options);
  WebKitWebView* related = nullptr;
  for (auto& [_, other] : windows_)
    if ((related = static_cast<GtkHostWindow&>(*other).view())) break;
  window->build(native_->context.get(), related,
                config_.asset_scheme + "://localhost/" + options.page);
  if (options.visible) (void)window->show();
  windows_[options.label] = window;
  {
    std::lock_guard lock(labels_mutex_);
    labels_.insert(options.label);
  }
  return window;
}

std::shared_ptr<Window> GtkHost::find_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> GtkHost::windows() {
  std::vector<std::shared_ptr<Window>> out;
  for (auto& [_, w] : windows_) out.push_back(w);
  return out;
}

void GtkHost::exit(int status) {
  exit_status_ = status;
  if (!native_->quitting) {
    native_->quitting = true;
    gtk_main_quit();
  }
}

void GtkHost::set_activation_token(std::string token) {
  native_->activation_token = std::move(token);
}

std::string GtkHost::take_activation_token() { return std::exchange(native_->activation_token, {}); }

bool GtkHost::has_window(std::string_view label) {
  std::lock_guard lock(labels_mutex_);
  return labels_.contains(label);
}

Status GtkHost::emit_all(std::string_view event, std::string payload_json) {
  if (g_main_context_is_owner(g_main_context_default())) {
    deliver(std::string(event), std::move(payload_json));
  } else {
    post_to_main([this, name = std::string(event), payload = std::move(payload_json)]() mutable {
      deliver(name, std::move(payload));
    });
  }
  return {};
}

void GtkHost::deliver(const std::string& event, std::string payload_json) {
  // Written into the pages' arguments once, for every window.
  EventPayload payload(std::move(payload_json));
  for (auto& [_, window] : windows_) static_cast<GtkHostWindow&>(*window).deliver(event, payload);
}

bool GtkHost::may_listen(Window& window) {
  return handlers_.may_listen && handlers_.may_listen(window);
}

void GtkHost::post_to_main(std::function<void()> task) {
  // Always queued, also from the main thread itself, so tasks run in the order posted.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(task)),
                        delete_posted);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

std::shared_ptr<Window> GtkHost::automation_window() {
  return handlers_.automation_window ? handlers_.automation_window() : nullptr;
}

void GtkHost::page_call(PageCall call) {
  if (handlers_.page_call) return handlers_.page_call(std::move(call));
  call.reply(R"({"ok":false,"error":"The desktop bridge is not ready"})");
}

CloseDecision GtkHost::window_event(Window& window, WindowEvent event) {
  return handlers_.window_event ? handlers_.window_event(window, event) : CloseDecision::Proceed;
}

void GtkHost::forget_window(const std::string& label) {
  {
    std::lock_guard lock(labels_mutex_);
    labels_.erase(label);
  }
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  auto keep = std::move(it->second);  // released after the map no longer refers to it
  windows_.erase(it);
  // The web-view host ends when its last window is gone.
  if (windows_.empty()) exit(exit_status_);
}

}  // namespace zelko::platform::gtk
