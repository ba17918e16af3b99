#pragma once
// The web-view host's private parts, shared by its units and seen by nothing else: the
// window with its web view, and the entry points of the asset scheme and of automation.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "platform/crash_recovery.hpp"
#include "platform/host.hpp"
#include "platform/linux/page_bridge.hpp"

namespace zelko::platform::gtk {

class GtkHost;

// A GTK window holding one web view; reports its events to the host. Main thread only.
class GtkHostWindow final : public Window {
 public:
  GtkHostWindow(GtkHost& host, WindowOptions options)
      : host_(host), options_(std::move(options)) {}
  ~GtkHostWindow() override;

  // `related`: an existing view whose web process this one shares, so the application runs
  // one web process rather than one per window.
  void build(WebKitWebContext* context, WebKitWebView* related, const std::string& start_uri);
  void deliver(const std::string& event, EventPayload& payload) {
    bridge_.deliver(view_, event, payload);
  }
  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  // The header bar holding the window buttons over the page, or null for a plain title bar.
  GtkHeaderBar* overlay_title_bar() const { return overlay_title_bar_; }

  const std::string& label() const override { return options_.label; }
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  bool is_visible() const override { return window_ && gtk_widget_get_visible(window_); }
  Status set_zoom(double factor) override;
  Status reload() override;
  Status start_loading() override;
  Status set_title(const std::string& title) override;
  Status start_dragging() override;
  std::string page_url() const override;
  WindowState state() const override;
  void apply_state(const WindowState& s, StateFlags flags) override;

 private:
  void ensure_loading();
  void reload_page();
  std::string closed_text() const { return "The " + options_.label + " window is closed"; }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static void on_destroy(GtkWidget*, gpointer self) noexcept;
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) noexcept;
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept;
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self) noexcept;
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) noexcept;
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action,
                              gpointer self) noexcept;
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) noexcept;

  GtkHost& host_;
  WindowOptions options_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkHeaderBar* overlay_title_bar_ = nullptr;
  bool fullscreen_ = false;
  std::string start_uri_;
  bool load_started_ = false;
  PageBridge bridge_{host_, *this};
  CrashRecovery crashes_;
  bool crashed_ = false;  // given up: the page loads again when the window is next shown
};

// Serves the embedded files on the host's asset scheme, with its content security policy,
// and marks the scheme secure. Before the context's first web view.
void register_asset_scheme(WebKitWebContext* context, const GtkHost& host);

// Lets WebDriver sessions drive the host's window, where the build allows it; says whether
// it does.
bool allow_automation(WebKitWebContext* context, GtkHost& host);

}  // namespace zelko::platform::gtk
