// WebDriver sessions on the host, in builds that allow them: a session drives the
// application's own window, with the real bridge and grants, and names the product as the
// application it drives. Builds without automation refuse it with a note.
#include <cstdio>
#include <string>

#include "platform/linux/gtk_host.hpp"
#include "platform/linux/gtk_host_internal.hpp"

namespace zelko::platform::gtk {
namespace {

#if defined(ZELKO_AUTOMATION)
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
#endif

}  // namespace

bool allow_automation([[maybe_unused]] WebKitWebContext* context, [[maybe_unused]] GtkHost& host) {
#if defined(ZELKO_AUTOMATION)
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &host);
  return true;
#else
  std::fprintf(stderr, "this build does not allow automation; ignoring --automation\n");
  return false;
#endif
}

}  // namespace zelko::platform::gtk
