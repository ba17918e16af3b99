/*
 * Launches the default handler for a URI asynchronously through GIO, carrying the caller's
 * callback on the heap until the completion function reports the result and frees it.
 */
#include "platform/linux/gio_opener.hpp"

#include <gio/gio.h>

#include "platform/linux/glib_util.hpp"
#include "platform/linux/launch_context.hpp"

namespace zelko::platform::gtk {
namespace {

using Done = std::function<void(Status)>;

void on_launched(GObject*, GAsyncResult* result, gpointer data) noexcept {
  auto* done = static_cast<Done*>(data);
  GErrorOut error;
  // Starts as success; a failed finish replaces it with GIO's message, or the fallback text if
  // there is none.
  Status outcome;
  if (!g_app_info_launch_default_for_uri_finish(result, error.out()))
    outcome = std::unexpected(error_text(error, "The link could not be opened"));
  (*done)(outcome);
  delete done;
}

}  // namespace

void GioOpener::open_uri(const std::string& uri, std::function<void(Status)> done) {
  const GObjectPtr<GAppLaunchContext> context(new_launch_context());
  g_app_info_launch_default_for_uri_async(uri.c_str(), context.get(), nullptr, on_launched,
                                          new Done(std::move(done)));
}

}  // namespace zelko::platform::gtk
