// A window of the web-view host: a GTK window around one web view, built from the window's
// options. It applies and reports the window's state, keeps navigations and new windows to
// the window's rules, trims the context menu, loads a hidden window's page only when it is
// first shown or asked to load, and reloads a page whose web process ended, once within a minute.
#include <gdk/gdkwayland.h>

#include <utility>

#include "platform/linux/gtk_compat.hpp"
#include "platform/linux/gtk_host.hpp"
#include "platform/linux/gtk_host_internal.hpp"
#include "platform/linux/wayland_activation.hpp"
#include "platform/linux/window_placement.hpp"
#include "util/log.hpp"

namespace zelko::platform::gtk {
namespace {

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "it was ended on request";
  }
  return "for an unknown reason";
}

// The product asks for no permission (pointer lock, notifications, devices, location...):
// left to WebKit, some are granted to any page.
gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) noexcept {
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

GtkHostWindow::~GtkHostWindow() {
  if (!window_) return;
  // Torn down by the host, not by the user: no events for it any more.
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  gtk_widget_destroy(window_);
}

void GtkHostWindow::build(WebKitWebContext* context, WebKitWebView* related,
                          const std::string& start_uri) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), options_.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), options_.decorations);
  if (options_.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);

  const GObjectPtr<WebKitUserContentManager> content(bridge_.create_content_manager());
  view_ = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                 "user-content-manager", content.get(),
                                                 "is-controlled-by-automation",
                                                 host_.automation(), nullptr))
                  : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                 "user-content-manager", content.get(),
                                                 "is-controlled-by-automation",
                                                 host_.automation(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Nor does it take the screen itself: the window's own Full Screen item is the user's.
  webkit_settings_set_enable_fullscreen(settings, FALSE);
  compat::route_window_open_to_create(settings);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
  // The minimum is the content's: GTK adds the title bar and client-side decorations around
  // it, where a minimum for the whole window would lose their margins on Wayland.
  if (options_.min_width > 0 || options_.min_height > 0)
    gtk_widget_set_size_request(overlay, options_.min_width > 0 ? options_.min_width : -1,
                                options_.min_height > 0 ? options_.min_height : -1);
  if (options_.title_bar == TitleBar::Overlay) {
    // The page runs under a transparent title bar that keeps only the window buttons.
    gtk_style_context_add_class(gtk_widget_get_style_context(window_), "zelko-window");
    compat::drop_title_bar(GTK_WINDOW(window_));
    GtkWidget* buttons = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(buttons), TRUE);
    gtk_style_context_add_class(gtk_widget_get_style_context(buttons), "zelko-overlay");
    gtk_widget_set_halign(buttons, GTK_ALIGN_END);
    gtk_widget_set_valign(buttons, GTK_ALIGN_START);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), buttons);
    overlay_title_bar_ = GTK_HEADER_BAR(buttons);
  }
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  gtk_widget_show_all(overlay);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(deny_permission), nullptr);

  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  // A hidden window's page loads when the window is first shown or is asked to, so start-up
  // loads only what is seen.
  start_uri_ = start_uri;
  host_.window_built(*this);
  if (options_.visible) ensure_loading();
}

void GtkHostWindow::ensure_loading() {
  if (load_started_ || !view_) return;
  load_started_ = true;
  bridge_.load_started();
  webkit_web_view_load_uri(view_, start_uri_.c_str());
  host_.finish_start_up();
}

Status GtkHostWindow::show() {
  if (!window_) return std::unexpected(closed_text());
  ensure_loading();
  if (std::exchange(crashed_, false)) reload_page();  // given up after crashes: try once more
  gtk_widget_show(window_);
  return {};
}

Status GtkHostWindow::hide() {
  if (!window_) return std::unexpected(closed_text());
  gtk_widget_hide(window_);
  compat::flush_outside_main_loop(window_);
  return {};
}

Status GtkHostWindow::set_focus() {
  if (!window_) return std::unexpected(closed_text());
  // Given before presenting: with the launch's token the desktop lets the window forward.
  // On Wayland GTK activates with it; without one, a token is asked of the compositor.
  std::string token = host_.take_activation_token();
  if (token.empty()) token = request_activation_token(gtk_widget_get_display(window_));
  if (!token.empty()) gtk_window_set_startup_id(GTK_WINDOW(window_), token.c_str());
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

Status GtkHostWindow::set_zoom(double factor) {
  if (!view_) return std::unexpected(closed_text());
  webkit_web_view_set_zoom_level(view_, factor);
  return {};
}

Status GtkHostWindow::start_loading() {
  if (!view_) return std::unexpected(closed_text());
  ensure_loading();
  return {};
}

Status GtkHostWindow::reload() {
  if (!view_) return std::unexpected(closed_text());
  reload_page();
  return {};
}

WindowState GtkHostWindow::state() const {
  WindowState s;
  if (!window_) return s;
  gtk_window_get_size(GTK_WINDOW(window_), &s.width, &s.height);
  GdkWindow* surface = gtk_widget_get_window(window_);
  GdkDisplay* display = gtk_widget_get_display(window_);
  const bool wayland = GDK_IS_WAYLAND_DISPLAY(display);
  const Placement placement = recorded_placement(
      surface ? gdk_window_get_state(surface) : GdkWindowState{}, gtk_widget_get_realized(window_),
      !wayland, !wayland || gdk_wayland_display_query_registry(display, "gtk_shell1"));
  if (placement.has_position) {
    gtk_window_get_position(GTK_WINDOW(window_), &s.x, &s.y);
    s.has_position = true;
  }
  s.maximized = surface ? placement.maximized : gtk_window_is_maximized(GTK_WINDOW(window_));
  s.maximized_known = placement.maximized_known;
  s.visible = gtk_widget_get_visible(window_);
  s.decorated = gtk_window_get_decorated(GTK_WINDOW(window_));
  s.fullscreen = fullscreen_;
  return s;
}

void GtkHostWindow::apply_state(const WindowState& s, StateFlags flags) {
  if (!window_) return;
  auto* w = GTK_WINDOW(window_);
  if (has_flag(flags, StateFlags::Size) && s.width > 0 && s.height > 0) {
    gtk_window_set_default_size(w, s.width, s.height);
    gtk_window_resize(w, s.width, s.height);
  }
  if (has_flag(flags, StateFlags::Position) && s.has_position) {
    gtk_window_set_position(w, GTK_WIN_POS_NONE);
    gtk_window_move(w, s.x, s.y);
  }
  if (has_flag(flags, StateFlags::Maximized))
    s.maximized ? gtk_window_maximize(w) : gtk_window_unmaximize(w);
  if (has_flag(flags, StateFlags::Decorations)) gtk_window_set_decorated(w, s.decorated);
  if (has_flag(flags, StateFlags::Fullscreen))
    s.fullscreen ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w);
  if (has_flag(flags, StateFlags::Visible)) s.visible ? (void)show() : gtk_widget_hide(window_);
}

Status GtkHostWindow::set_title(const std::string& title) {
  if (!window_) return std::unexpected(closed_text());
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  return {};
}

Status GtkHostWindow::start_dragging() {
  if (!window_) return std::unexpected(closed_text());
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::unexpected("There is no pointer to drag the window with");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

std::string GtkHostWindow::page_url() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : "";
}

gboolean GtkHostWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept {
  auto* w = static_cast<GtkHostWindow*>(self);
  return w->host_.window_event(*w, WindowEvent::CloseRequested) == CloseDecision::Prevent;
}

void GtkHostWindow::on_destroy(GtkWidget*, gpointer self) noexcept {
  auto* w = static_cast<GtkHostWindow*>(self);
  w->host_.window_event(*w, WindowEvent::Destroyed);
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->host_.forget_window(w->options_.label);  // may release this object: nothing after it
}

void GtkHostWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept {
  auto* w = static_cast<GtkHostWindow*>(self);
  // Also a load this window did not start itself (a WebDriver session navigating it).
  if (event == WEBKIT_LOAD_STARTED) w->bridge_.load_started();
  if (event != WEBKIT_LOAD_FINISHED) return;
  w->bridge_.page_loaded(w->view_);
}

// The page is gone with its process: events wait for the next load. The first crash
// reloads; a second one soon after leaves the page empty and tells the application.
void GtkHostWindow::on_web_process_terminated(WebKitWebView*,
                                              WebKitWebProcessTerminationReason reason,
                                              gpointer self) noexcept {
  auto* w = static_cast<GtkHostWindow*>(self);
  // A view that never loaded shares the process but lost no page: it loads when shown.
  if (!w->load_started_) return;
  log::warn("the web process of the " + w->options_.label +
            " window ended: " + termination_text(reason));
  w->bridge_.page_lost();
  if (w->crashes_.on_crash(CrashRecovery::Clock::now()) == CrashResponse::Reload) {
    w->reload_page();
    return;
  }
  log::error("the " + w->options_.label +
             " window's page ended twice within a minute; it is not reloaded");
  w->crashed_ = true;
  // After every view has heard of this crash: the shell may share the ended process and
  // must know it before it is asked to show anything.
  GtkHost& host = w->host_;
  host.post_to_main([&host, label = w->options_.label] {
    if (auto window = host.find_window(label)) host.window_event(*window, WindowEvent::PageFailed);
  });
}

void GtkHostWindow::reload_page() {
  if (!view_) return;
  bridge_.page_lost();
  load_started_ = true;
  if (webkit_web_view_get_uri(view_))
    webkit_web_view_reload(view_);
  else
    webkit_web_view_load_uri(view_, start_uri_.c_str());
}

gboolean GtkHostWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) noexcept {
  auto* w = static_cast<GtkHostWindow*>(self);
  w->host_.window_event(*w, WindowEvent::Focused);
  return FALSE;
}

gboolean GtkHostWindow::on_window_state(GtkWidget*, GdkEventWindowState* event,
                                        gpointer self) noexcept {
  auto* w = static_cast<GtkHostWindow*>(self);
  w->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean GtkHostWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) noexcept {
  auto* w = static_cast<GtkHostWindow*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view url = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (w->options_.new_window_policy) w->options_.new_window_policy(url);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (w->options_.navigation_policy &&
      w->options_.navigation_policy(url) == NavigationDecision::Refuse) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// window.open() skips decide-policy and asks for a new view here: never give one.
GtkWidget* GtkHostWindow::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                    gpointer self) noexcept {
  auto* w = static_cast<GtkHostWindow*>(self);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (w->options_.new_window_policy) w->options_.new_window_policy(uri ? uri : "");
  return nullptr;
}

// Keeps editing entries; drops the ones that would navigate or open the inspector.
gboolean GtkHostWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                        WebKitHitTestResult*, gpointer) noexcept {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        webkit_context_menu_remove(menu, item);
        break;
      default:
        break;
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace zelko::platform::gtk
