/* The floor the desktop bridge is measured against: the least a WebKitGTK program needs to
 * show one page from a custom scheme and answer script messages with a reply. Anything the
 * desktop adds on top (isolated world, relay, JSON, dispatch) shows up as the difference.
 *
 * Handlers, both in the main world, both reading the message into native memory:
 *   echo  replies the received string;
 *   sink  replies "{}" (the same shape of traffic as a large argument with a small reply);
 *   reply takes a size (a decimal string) and replies a string of that many bytes;
 *   push  takes a size, replies "{}" and calls the page's window.__floorPush(payload) with a
 *         string of that many bytes, the way a shell hands an event to its page.
 * The large strings are made once per size, so only the transport is timed.
 *
 * With --automation a WebDriver session drives this window, so the benchmark runner can
 * time it exactly as it times the desktop. With --connect ORIGIN the page may also fetch()
 * from ORIGIN (added to its connect-src), the floor for API calls made through the desktop.
 * With --sandbox its web processes run in WebKit's sandbox, as the desktop's do, which shows
 * what the sandbox alone costs at start-up and in memory. With --interface DIR it shows the
 * product's own interface from the files in DIR instead of its one-line page, under the policy
 * the desktop sends with them (less its own schemes and API hosts): what that interface costs
 * in bare WebKitGTK, without the desktop's bridge, which the page then goes without. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "  <meta charset=\"utf-8\">\n"
    "  <title>Floor</title>\n"
    "  <script src=\"app.js\" defer></script>\n"
    "</head>\n"
    "<body><main><h1>Floor</h1><p id=\"state\">loading</p></main></body>\n"
    "</html>\n";

static const char kScript[] =
    "'use strict';\n"
    "document.getElementById('state').textContent = 'ready';\n";

static const char kCsp[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; object-src 'none'; "
    "frame-src 'none'; base-uri 'none'";

// The desktop's policy for its assets, less its own schemes and API hosts.
static const char kInterfaceCsp[] =
    "default-src 'self'; connect-src 'self'; img-src 'self' blob: data: https:; "
    "style-src 'self'; font-src 'self'; script-src 'self'; worker-src 'self' blob:; "
    "object-src 'none'; frame-src 'none'; base-uri 'none'";

static char* the_csp;
static const char* interface_dir;

static WebKitWebView* the_view;

static void respond(WebKitURISchemeRequest* request, GInputStream* stream, gsize size,
                    const char* type) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)size);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Content-Security-Policy", the_csp);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

static void not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// A file of the interface folder, by its plain name (no folders, nothing hidden).
static void serve_interface(WebKitURISchemeRequest* request, const char* path) {
  const char* name = strcmp(path, "/") == 0 ? "index.html" : path + (path[0] == '/');
  const char* dot = strrchr(name, '.');
  const char* type = !dot                      ? NULL
                     : strcmp(dot, ".html") == 0 ? "text/html"
                     : strcmp(dot, ".js") == 0   ? "text/javascript"
                     : strcmp(dot, ".css") == 0  ? "text/css"
                     : strcmp(dot, ".svg") == 0  ? "image/svg+xml"
                     : strcmp(dot, ".png") == 0  ? "image/png"
                                                 : NULL;
  char* file = NULL;
  gchar* body = NULL;
  gsize size = 0;
  if (type && name[0] != '.' && !strchr(name, '/'))
    file = g_build_filename(interface_dir, name, NULL);
  if (!file || !g_file_get_contents(file, &body, &size, NULL)) {
    g_free(file);
    not_found(request);
    return;
  }
  g_free(file);
  GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)size, g_free);
  respond(request, stream, size, type);
  g_object_unref(stream);
}

static void serve(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (interface_dir) {
    serve_interface(request, path);
    return;
  }
  const char* body = NULL;
  const char* type = NULL;
  if (strcmp(path, "/") == 0 || strcmp(path, "/index.html") == 0) {
    body = kPage;
    type = "text/html";
  } else if (strcmp(path, "/app.js") == 0) {
    body = kScript;
    type = "text/javascript";
  }
  if (!body) {
    not_found(request);
    return;
  }
  gsize size = strlen(body);
  GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)size, NULL);
  respond(request, stream, size, type);
  g_object_unref(stream);
}

static gboolean on_echo(WebKitUserContentManager* ucm, JSCValue* message,
                        WebKitScriptMessageReply* reply, gpointer unused) {
  (void)ucm;
  (void)unused;
  GBytes* bytes = jsc_value_to_string_as_bytes(message);
  JSCValue* value = jsc_value_new_string_from_bytes(jsc_value_get_context(message), bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

static gboolean on_sink(WebKitUserContentManager* ucm, JSCValue* message,
                        WebKitScriptMessageReply* reply, gpointer unused) {
  (void)ucm;
  (void)unused;
  GBytes* bytes = jsc_value_to_string_as_bytes(message);
  g_bytes_unref(bytes);
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), "{}");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

// One string of `size` bytes, kept for the next call of the same size.
static GBytes* payload_of_size(const char* size_text) {
  static GHashTable* made;
  if (!made) made = g_hash_table_new(g_direct_hash, g_direct_equal);
  guint64 size = g_ascii_strtoull(size_text, NULL, 10);
  if (size > (guint64)64 << 20) size = 0;
  GBytes* bytes = g_hash_table_lookup(made, GSIZE_TO_POINTER(size));
  if (!bytes) {
    char* text = g_malloc((gsize)size + 1);
    memset(text, 'x', (gsize)size);
    text[size] = '\0';
    bytes = g_bytes_new_take(text, (gsize)size);
    g_hash_table_insert(made, GSIZE_TO_POINTER(size), bytes);
  }
  return bytes;
}

static gboolean on_reply(WebKitUserContentManager* ucm, JSCValue* message,
                         WebKitScriptMessageReply* reply, gpointer unused) {
  (void)ucm;
  (void)unused;
  char* size = jsc_value_to_string(message);
  JSCValue* value =
      jsc_value_new_string_from_bytes(jsc_value_get_context(message), payload_of_size(size));
  g_free(size);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

static gboolean on_push(WebKitUserContentManager* ucm, JSCValue* message,
                        WebKitScriptMessageReply* reply, gpointer unused) {
  (void)ucm;
  (void)unused;
  char* size = jsc_value_to_string(message);
  GBytes* bytes = payload_of_size(size);
  g_free(size);
  static GVariant* args;
  static GBytes* args_of;
  if (args_of != bytes) {
    if (args) g_variant_unref(args);
    GVariantDict dict;
    g_variant_dict_init(&dict, NULL);
    g_variant_dict_insert(&dict, "payload", "s", (const char*)g_bytes_get_data(bytes, NULL));
    args = g_variant_ref_sink(g_variant_dict_end(&dict));
    args_of = bytes;
  }
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), "{}");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  webkit_web_view_call_async_javascript_function(
      the_view, "window.__floorPush && window.__floorPush(payload)", -1, args, NULL, NULL, NULL,
      NULL, NULL);
  return TRUE;
}

static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer unused) {
  (void)session;
  (void)unused;
  return the_view;
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                  gpointer unused) {
  (void)context;
  (void)unused;
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

int main(int argc, char** argv) {
  gboolean automation = FALSE;
  gboolean sandbox = FALSE;
  const char* connect = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--automation") == 0) automation = TRUE;
    if (strcmp(argv[i], "--sandbox") == 0) sandbox = TRUE;
    if (strcmp(argv[i], "--connect") == 0 && i + 1 < argc) connect = argv[++i];
    if (strcmp(argv[i], "--interface") == 0 && i + 1 < argc) interface_dir = argv[++i];
  }
  if (interface_dir)
    the_csp = g_strdup(kInterfaceCsp);
  else if (connect)
    the_csp = g_strdup_printf("%s; connect-src 'self' %s", kCsp, connect);
  else
    the_csp = g_strdup(kCsp);
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  }
  webkit_web_context_register_uri_scheme(context, "floor", serve, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "floor");

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "echo", NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "sink", NULL);
  g_signal_connect(ucm, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), NULL);
  g_signal_connect(ucm, "script-message-with-reply-received::sink", G_CALLBACK(on_sink), NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "reply", NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "push", NULL);
  g_signal_connect(ucm, "script-message-with-reply-received::reply", G_CALLBACK(on_reply), NULL);
  g_signal_connect(ucm, "script-message-with-reply-received::push", G_CALLBACK(on_push), NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  the_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                          "user-content-manager", ucm,
                                          "is-controlled-by-automation", automation, NULL));
  g_object_unref(ucm);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(the_view));
  webkit_web_view_load_uri(the_view, "floor://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
