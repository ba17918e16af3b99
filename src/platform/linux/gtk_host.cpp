#include "platform/linux/gtk_host.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <utility>

#include "platform/assets.hpp"
#include "platform/crash_recovery.hpp"
#include "platform/linux/page_bridge.hpp"
#include "platform/pending_events.hpp"
#include "util/log.hpp"

namespace zelko::platform::gtk {
namespace {

// Answers one request of the asset scheme from the embedded files. Nothing else is
// reachable: the lookup is by exact relative path inside the embedded set.
void serve_asset(WebKitURISchemeRequest* request, gpointer user_data) noexcept {
  const auto* host = static_cast<const GtkHost*>(user_data);
  const auto& config = host->config();
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const char* host_name = uri ? g_uri_get_host(uri) : nullptr;
  const char* path = uri ? g_uri_get_path(uri) : nullptr;
  const AssetResponse answer =
      resolve_asset(config.web_files, host_name ? host_name : "", path ? path : "");
  if (uri) g_uri_unref(uri);
  const std::string_view body = answer.body;
  const std::string content_type(answer.content_type);
  const std::string mime = content_type.substr(0, content_type.find(';'));

  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), gssize(body.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, guint(answer.status),
                                        answer.status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", host->csp_header().c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

class GtkHostWindow;

// Events that wait for a page's first load: the shell's reason is always kept, of the rest
// only the newest few (a hidden page may never load).
constexpr std::size_t kPendingEventLimit = 16;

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

}  // namespace

struct GtkHost::Native {
  WebKitWebContext* context = nullptr;
  GtkCssProvider* css = nullptr;
  std::function<void()> on_ready;
  bool quitting = false;
  std::string activation_token;  // for the next window presented

  ~Native() {
    if (css) g_object_unref(css);
    if (context) g_object_unref(context);
  }
};

namespace {

class GtkHostWindow final : public Window {
 public:
  GtkHostWindow(GtkHost& host, WindowOptions options) : host_(host), options_(std::move(options)) {}
  ~GtkHostWindow() override {
    if (!window_) return;
    // Torn down by the host, not by the user: no events for it any more.
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }

  // `related`: an existing view whose web process this one shares, so the application runs
  // one web process rather than one per window.
  void build(WebKitWebContext* context, WebKitWebView* related, const std::string& start_uri) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), options_.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window_), options_.decorations);
    if (options_.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    if (options_.min_width > 0 || options_.min_height > 0) {
      GdkGeometry geometry{};
      geometry.min_width = options_.min_width;
      geometry.min_height = options_.min_height;
      gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }

    // One content manager per window, so a message names its window. The handler lives in
    // an isolated world, reached through a relay injected into top frames of the allowed
    // origins only: frames and other pages cannot call it.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* page_script = webkit_user_script_new(
        std::string(page_bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, page_script);
    webkit_user_script_unref(page_script);
    std::vector<const char*> allow;
    for (const auto& origin : host_.bridge_origins()) allow.push_back(origin.c_str());
    allow.push_back(nullptr);
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        std::string(bridge_relay_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow.data(), nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_script_unref(relay);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler,
                                                                          kBridgeWorld);
    g_signal_connect(content, "script-message-with-reply-received::zelko",
                     G_CALLBACK(on_bridge_message), this);

    view_ = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                   "user-content-manager", content,
                                                   "is-controlled-by-automation",
                                                   host_.automation(), nullptr))
                    : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                   "user-content-manager", content,
                                                   "is-controlled-by-automation",
                                                   host_.automation(), nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // window.open() must reach the create signal, which opens nothing itself but hands the
    // address to the window's new-window rule.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);

    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
    if (options_.title_bar == TitleBar::Overlay) {
      // The page runs under a transparent title bar that keeps only the window buttons.
      gtk_style_context_add_class(gtk_widget_get_style_context(window_), "zelko-window");
      GtkWidget* hidden_titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      gtk_widget_set_no_show_all(hidden_titlebar, TRUE);
      gtk_window_set_titlebar(GTK_WINDOW(window_), hidden_titlebar);
      GtkWidget* buttons = gtk_header_bar_new();
      gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(buttons), TRUE);
      gtk_style_context_add_class(gtk_widget_get_style_context(buttons), "zelko-overlay");
      gtk_widget_set_halign(buttons, GTK_ALIGN_END);
      gtk_widget_set_valign(buttons, GTK_ALIGN_START);
      gtk_overlay_add_overlay(GTK_OVERLAY(overlay), buttons);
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

    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

    // A hidden window's page loads when the window is first shown, so start-up loads
    // only what is seen.
    start_uri_ = start_uri;
    if (options_.visible) ensure_loading();
  }

  void ensure_loading() {
    if (load_started_ || !view_) return;
    load_started_ = true;
    webkit_web_view_load_uri(view_, start_uri_.c_str());
  }

  // Events for a page that has not finished its first load wait for it, so a window shown
  // together with an event (the shell and its error) does not miss the event.
  void deliver(const std::string& event, const std::string& payload) {
    if (!view_) return;
    if (!loaded_) {
      queued_.push(event, payload);
      return;
    }
    if (!host_.may_listen(*this)) return;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "name", "s", event.c_str());
    g_variant_dict_insert(&args, "payload", "s", payload.c_str());
    webkit_web_view_call_async_javascript_function(
        view_, "window.__zelkoDeliver && window.__zelkoDeliver(name, payload)", -1,
        g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  const std::string& label() const override { return options_.label; }

  Status show() override {
    if (!window_) return std::unexpected(closed_text());
    ensure_loading();
    if (std::exchange(crashed_, false)) reload();  // given up after crashes: try once more
    gtk_widget_show(window_);
    return {};
  }
  Status hide() override {
    if (!window_) return std::unexpected(closed_text());
    gtk_widget_hide(window_);
    // Outside the main loop nothing else sends the request, and a window hidden at exit
    // would stay on screen, frozen, while the last calls end.
    if (gtk_main_level() == 0) gdk_display_flush(gtk_widget_get_display(window_));
    return {};
  }
  Status set_focus() override {
    if (!window_) return std::unexpected(closed_text());
    // Given before presenting: with the launch's token the desktop lets the window forward.
    if (const std::string token = host_.take_activation_token(); !token.empty())
      gtk_window_set_startup_id(GTK_WINDOW(window_), token.c_str());
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }
  bool is_visible() const override { return window_ && gtk_widget_get_visible(window_); }
  Status set_zoom(double factor) override {
    if (!view_) return std::unexpected(closed_text());
    webkit_web_view_set_zoom_level(view_, factor);
    return {};
  }

  WindowState state() const override {
    WindowState s;
    if (!window_) return s;
    gtk_window_get_size(GTK_WINDOW(window_), &s.width, &s.height);
    if (gtk_widget_get_realized(window_)) {
      gtk_window_get_position(GTK_WINDOW(window_), &s.x, &s.y);
      s.has_position = true;
    }
    s.maximized = gtk_window_is_maximized(GTK_WINDOW(window_));
    s.visible = gtk_widget_get_visible(window_);
    s.decorated = gtk_window_get_decorated(GTK_WINDOW(window_));
    s.fullscreen = fullscreen_;
    return s;
  }

  void apply_state(const WindowState& s, StateFlags flags) override {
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

  WebKitWebView* view() const { return view_; }

  Status set_title(const std::string& title) override {
    if (!window_) return std::unexpected(closed_text());
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    return {};
  }

  Status start_dragging() override {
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

  std::string page_url() const override {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
  }

 private:
  // A page's call: answered later, from whichever thread finishes it, always on this one.
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self) noexcept {
    auto* w = static_cast<GtkHostWindow*>(self);
    struct Pending {
      WebKitScriptMessageReply* reply;
      JSCContext* context;
    };
    // The page call handler answers everything it is given, so anything thrown here came
    // before it was reached: answer here, as nothing may leave a C callback.
    try {
      auto pending = std::shared_ptr<Pending>(
          new Pending{webkit_script_message_reply_ref(reply),
                      JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))},
          [](Pending* p) {
            webkit_script_message_reply_unref(p->reply);
            g_object_unref(p->context);
            delete p;
          });
      GBytes* bytes = jsc_value_to_string_as_bytes(message);
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      std::string text(data ? data : "", size);
      g_bytes_unref(bytes);

      GtkHost& host = w->host_;
      host.page_call(PageCall{
          .window_label = w->options_.label,
          .page_url = w->page_url(),
          .message = std::move(text),
          .reply = [&host, pending](std::string reply_json) {
            auto finish = [pending, json = std::move(reply_json)] {
              GBytes* out = g_bytes_new(json.data(), json.size());
              JSCValue* value = jsc_value_new_string_from_bytes(pending->context, out);
              g_bytes_unref(out);
              webkit_script_message_reply_return_value(pending->reply, value);
              g_object_unref(value);
            };
            if (g_main_context_is_owner(g_main_context_default()))
              finish();
            else
              host.post_to_main(std::move(finish));
          },
      });
    } catch (...) {
      webkit_script_message_reply_return_error_message(reply, "The bridge message is not valid");
    }
    return TRUE;
  }

  std::string closed_text() const { return "The " + options_.label + " window is closed"; }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept {
    auto* w = static_cast<GtkHostWindow*>(self);
    return w->host_.window_event(*w, WindowEvent::CloseRequested) == CloseDecision::Prevent;
  }

  static void on_destroy(GtkWidget*, gpointer self) noexcept {
    auto* w = static_cast<GtkHostWindow*>(self);
    w->host_.window_event(*w, WindowEvent::Destroyed);
    w->window_ = nullptr;
    w->view_ = nullptr;
    w->host_.forget_window(w->options_.label);  // may release this object: nothing after it
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept {
    auto* w = static_cast<GtkHostWindow*>(self);
    if (event != WEBKIT_LOAD_FINISHED || w->loaded_) return;
    w->loaded_ = true;
    for (const auto& [name, payload] : w->queued_.take()) w->deliver(name, payload);
  }

  // The page is gone with its process: events wait for the next load. The first crash
  // reloads; a second one soon after leaves the page empty and tells the application.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self) noexcept {
    auto* w = static_cast<GtkHostWindow*>(self);
    // A view that never loaded shares the process but lost no page: it loads when shown.
    if (!w->load_started_) return;
    log::warn("the web process of the " + w->options_.label +
              " window ended: " + termination_text(reason));
    w->loaded_ = false;
    if (w->crashes_.on_crash(CrashRecovery::Clock::now()) == CrashResponse::Reload) {
      w->reload();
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

  void reload() {
    if (!view_) return;
    loaded_ = false;
    load_started_ = true;
    if (webkit_web_view_get_uri(view_))
      webkit_web_view_reload(view_);
    else
      webkit_web_view_load_uri(view_, start_uri_.c_str());
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self) noexcept {
    auto* w = static_cast<GtkHostWindow*>(self);
    w->host_.window_event(*w, WindowEvent::Focused);
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) noexcept {
    auto* w = static_cast<GtkHostWindow*>(self);
    w->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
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
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) noexcept {
    auto* w = static_cast<GtkHostWindow*>(self);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (w->options_.new_window_policy) w->options_.new_window_policy(uri ? uri : "");
    return nullptr;
  }

  // Keeps editing entries; drops the ones that would navigate or open the inspector.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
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

  GtkHost& host_;
  WindowOptions options_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool fullscreen_ = false;
  std::string start_uri_;
  bool load_started_ = false;
  bool loaded_ = false;
  PendingEvents queued_{{"native-shell-error"}, kPendingEventLimit};
  CrashRecovery crashes_;
  bool crashed_ = false;  // given up: the page loads again when the window is next shown
};

gboolean run_posted(gpointer data) noexcept {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); }

// A WebDriver session drives the application's own window with the real bridge and grants.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) noexcept {
  auto* host = static_cast<GtkHost*>(data);
  auto window = host->automation_window();
  return window ? static_cast<GtkHostWindow&>(*window).view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                           gpointer data) noexcept {
  auto* host = static_cast<GtkHost*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(host->config().product_name).c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

gboolean quit_on_signal(gpointer) noexcept {
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

GtkHost::GtkHost(const BuildConfig& config)
    : config_(config),
      csp_header_(config.csp_header()),
      bridge_origins_{std::string(config.asset_scheme) + "://localhost/*",
                      std::string(config.web_app_origin) + "/*"},
      native_(std::make_unique<Native>()) {}

GtkHost::~GtkHost() {
  windows_.clear();
}

std::expected<std::unique_ptr<GtkHost>, std::string> GtkHost::create(
    const BuildConfig& config, const AppDirs& dirs, const std::vector<std::string>& args) {
  const std::string prgname(config.bundle_id);
  g_set_prgname(prgname.c_str());
  g_set_application_name(std::string(config.product_name).c_str());
  GError* error = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    std::string text = error ? error->message : "no display is available";
    if (error) g_error_free(error);
    return std::unexpected("could not initialise the display: " + text);
  }

  std::unique_ptr<GtkHost> host(new GtkHost(config));
  const std::string data_dir = (dirs.data / "webview").string();
  const std::string cache_dir = (dirs.data / "webview-cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  host->native_->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  WebKitWebContext* context = host->native_->context;
  // Pages run confined (bubblewrap, with a filtered bus); only possible before the first
  // web view exists.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  if (std::ranges::find(args, std::string_view("--automation")) != args.end()) {
#if defined(ZELKO_AUTOMATION)
    host->automation_ = true;
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), host.get());
#else
    std::fprintf(stderr, "this build does not allow automation; ignoring --automation\n");
#endif
  }

  const std::string scheme(config.asset_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, host.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  host->native_->css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(host->native_->css,
                                  "headerbar.zelko-overlay { background: transparent; border: none;"
                                  " box-shadow: none; min-height: 0; padding: 4px; }"
                                  // Without a compositor GTK frames client-side decorated
                                  // windows; the window then measures its content size.
                                  "window.zelko-window.solid-csd decoration { margin: 0;"
                                  " padding: 0; border: none; box-shadow: none; }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                            GTK_STYLE_PROVIDER(host->native_->css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  if (!config.icon_png.empty()) {
    GInputStream* in = g_memory_input_stream_new_from_data(config.icon_png.data(),
                                                           gssize(config.icon_png.size()), nullptr);
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(in, nullptr, nullptr)) {
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
    g_object_unref(in);
  }
  return host;
}

int GtkHost::run(std::function<void()> on_ready) {
  native_->on_ready = std::move(on_ready);
  g_unix_signal_add(SIGTERM, quit_on_signal, nullptr);
  g_unix_signal_add(SIGINT, quit_on_signal, nullptr);
  post_to_main([this] {
    if (handlers_.run_event) handlers_.run_event(RunEvent::Ready);
    if (native_->on_ready) native_->on_ready();
  });
  gtk_main();
  if (handlers_.run_event) handlers_.run_event(RunEvent::Exit);
  return exit_status_;
}

std::expected<std::shared_ptr<Window>, std::string> GtkHost::create_window(
    const WindowOptions& options) {
  if (windows_.contains(options.label))
    return std::unexpected("A window labelled " + options.label + " already exists");
  auto window = std::make_shared<GtkHostWindow>(*this, options);
  WebKitWebView* related = nullptr;
  for (auto& [_, other] : windows_)
    if ((related = static_cast<GtkHostWindow&>(*other).view())) break;
  window->build(native_->context, related,
                std::string(config_.asset_scheme) + "://localhost/" + options.page);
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
    deliver(std::string(event), payload_json);
  } else {
    post_to_main([this, name = std::string(event), payload = std::move(payload_json)] {
      deliver(name, payload);
    });
  }
  return {};
}

void GtkHost::deliver(const std::string& event, const std::string& payload) {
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
