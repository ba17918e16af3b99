/*
 * Drops the native state tied to a session when that session is handed over or ends, and signs out
 * at the service a session that is no longer wanted. For a request that rotates_session accepts,
 * prepare_rotation runs before the send and finish_rotation after the wait, so leftovers are
 * cleared on both sides of it. A yes from native_session_has_ended calls for end_native_session,
 * which also empties the jar. Revocation stands apart: it builds its own cookie header and leaves
 * local state alone.
 */
#include "api/session_lifecycle.hpp"

#include <cstddef>
#include <optional>

#include <nlohmann/json.hpp>

#include "api/endpoints.hpp"
#include "api/native_api.hpp"
#include "core/app.hpp"
#include "pages/events.hpp"
#include "pages/pending_navigation.hpp"
#include "session/handoff_state.hpp"
#include "session/session_jar.hpp"
#include "session/watch_state.hpp"
#include "url/encoding.hpp"
#include "util/ascii.hpp"
#include "util/log.hpp"
#include "util/strict_json.hpp"
#include "windows/badge.hpp"

namespace zelko::api {
namespace {

constexpr std::string_view kWorkspacePath = "/api/zelko/session/workspace";
constexpr std::string_view kSessionPrefix = "/api/zelko/session";
// The sign-out's answer is not read, so a long one is cut short.
constexpr std::size_t kMaxSignOutAnswer = 64 * 1024;
constexpr std::string_view kRevokeFailed =
    "could not revoke a session the window no longer asked for";

// State made by the setup routine may be missing in a partly built application.
void reset_watcher(App& app) {
  if (app.state.notify_watch) app.state.notify_watch->reset();
}
void clear_navigation(App& app) {
  if (app.state.pending_navigation) app.state.pending_navigation->clear();
}

std::string_view trim_white_space(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool rotates_session(std::string_view method, const url::Url& request,
                     const ApiEndpoints& endpoints) {
  // The endpoints resolved as every page path is, so spellings of the same request (an
  // empty query, an escaped letter) are the same request.
  const auto workspace = native_api_url(kWorkspacePath, endpoints);
  const auto session = native_api_url(kSessionPrefix, endpoints);
  // When either address cannot be resolved, no request counts as a rotation.
  if (!workspace || !session) return false;
  // Decoding makes "/api/zelko/sess%69on" compare equal to "/api/zelko/session".
  const std::string path = url::detail::percent_decode(request.pathname());
  // A query rules out this test only: a DELETE to the workspace path with "?x=1" still counts
  // through the prefix test below.
  if (path == workspace->pathname() && request.search().empty()) return true;
  return method == "DELETE" && path.starts_with(session->pathname());
}

void prepare_rotation(App& app, bool is_delete) {
  reset_watcher(app);
  clear_navigation(app);
  if (app.state.handoff) {
    app.state.handoff->drop_pending();
    // Other rotations keep the late additions; only a DELETE discards them.
    if (is_delete) app.state.handoff->clear_late_added();
  }
  (void)emit_through_product(app.platform.host, "passkey-handoff", {{"kind", "cancelled"}});
  (void)set_unread_badge(app, std::nullopt);
}

void finish_rotation(App& app, bool is_delete, bool answered) {
  if (is_delete && app.state.handoff) app.state.handoff->clear_late_added();
  // The DELETE clearing above runs even without an answer, while the watcher and navigation are
  // reset again only when one arrived.
  if (!answered) return;
  reset_watcher(app);
  clear_navigation(app);
}

void note_reachability(App& app, NativeApiState& state, bool reached) {
  // The flag's lock is released inside note_reachable, before the event goes out.
  if (!state.note_reachable(reached)) return;
  (void)emit_through_product(app.platform.host, "native-reachability", reached);
}

bool native_session_has_ended(int status, std::string_view body) {
  if (status != 401) return false;
  const auto answer = parse_capped_json(body);
  // A 401 whose body is not a JSON object still ends the session.
  if (!answer || !answer->is_object()) return true;
  auto member = answer->find("error");
  // "code" is consulted only when "error" is absent, so an unrelated "error" ends the session even
  // beside a "code" of "reauthentication-required".
  if (member == answer->end()) member = answer->find("code");
  if (member == answer->end()) return true;
  // The type is checked first because get_ref throws on a value that is not a string; such a value
  // counts as ended.
  return !(member->is_string() && member->get_ref<const std::string&>() == kReauthenticationRequired);
}

void end_native_session(App& app, SessionJar& jar) {
  // Empties under the jar's lock, then persists (which takes it again): the file goes.
  jar.remove_all();
  reset_watcher(app);
  clear_navigation(app);
  if (app.state.handoff) {
    app.state.handoff->drop_pending();
    app.state.handoff->clear_late_added();
  }
  (void)set_unread_badge(app, std::nullopt);
  (void)emit_through_product(app.platform.host, "native-session-ended", nullptr);
}

std::string revocation_cookie_header(std::span<const std::string> set_cookies) {
  std::string joined;
  for (const auto& value : set_cookies) {
    if (!is_visible_ascii_or_tab(value)) continue;
    const std::string_view text(value);
    // "sid=abc; Path=/" yields "sid=abc". Without a semicolon find returns npos and substr keeps
    // the whole value.
    const auto pair = trim_white_space(text.substr(0, text.find(';')));
    if (pair.find('=') == std::string_view::npos) continue;
    if (!joined.empty()) joined += "; ";
    joined += pair;
  }
  return joined;
}

void revoke_unwanted_session(App& app, NativeApiState& state,
                             std::span<const std::string> set_cookies) {
  const std::string cookie = revocation_cookie_header(set_cookies);
  // With no usable pair there is no session to name, so nothing is sent.
  if (cookie.empty()) return;
  const auto endpoints = api_endpoints(app.services.config);
  const auto url = native_api_url(kSignOutPath, endpoints);
  if (!url) {
    log::warn(std::string(kRevokeFailed) + ": no sign-out address");
    return;
  }
  if (!is_header_value(cookie)) {
    log::warn(std::string(kRevokeFailed) + ": unreadable cookie");
    return;
  }
  // If native_api_headers fails, the request still goes out, with just the cookie and device
  // headers added below.
  platform::HttpRequest request{
      .method = "DELETE",
      .url = std::string(url->href()),
      .headers = native_api_headers({}, endpoints).value_or(HeaderSet{}),
      .body = std::nullopt,
  };
  // Added by hand, since the client used here has no cookie store to supply it.
  request.headers.emplace_back("cookie", cookie);
  request.headers.emplace_back("x-zelko-device", state.device_id);
  // The jar is neither read nor changed: this client has none.
  const auto response = state.cookieless_client->send(request, kMaxSignOutAnswer);
  // Only a failure of kind Send is logged; other failures and the answer's status are passed over.
  if (!response && response.error().failure == platform::HttpFailure::Send)
    log::warn(std::string(kRevokeFailed));
}

}  // namespace zelko::api
