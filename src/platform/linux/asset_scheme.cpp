// The embedded pages on the host's own scheme: each request is answered from the embedded
// files by exact relative path, with the content security policy and no-sniff headers, and
// the scheme is registered as secure and CORS-enabled so pages on it get a secure context.
#include <string>
#include <string_view>

#include "platform/assets.hpp"
#include "platform/linux/glib_util.hpp"
#include "platform/linux/gtk_host.hpp"
#include "platform/linux/gtk_host_internal.hpp"

namespace zelko::platform::gtk {
namespace {

// Answers one request of the asset scheme from the embedded files. Nothing else is
// reachable: the lookup is by exact relative path inside the embedded set.
void serve_asset(WebKitURISchemeRequest* request, gpointer user_data) noexcept {
  const auto* host = static_cast<const GtkHost*>(user_data);
  const auto& config = host->config();
  const AssetResponse answer = [&] {
    const GlibPtr<GUri, g_uri_unref> uri(
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr));
    const char* host_name = uri ? g_uri_get_host(uri.get()) : nullptr;
    const char* path = uri ? g_uri_get_path(uri.get()) : nullptr;
    return resolve_asset(config.web_files, host_name ? host_name : "", path ? path : "");
  }();
  const std::string_view body = answer.body;
  const std::string content_type(answer.content_type);
  const std::string mime = content_type.substr(0, content_type.find(';'));

  const GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(body.data(), gssize(body.size()), nullptr));
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), gint64(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), guint(answer.status),
                                        answer.status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", host->csp_header().c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const GtkHost& host) {
  const std::string scheme(host.config().asset_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset,
                                         const_cast<GtkHost*>(&host), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace zelko::platform::gtk
