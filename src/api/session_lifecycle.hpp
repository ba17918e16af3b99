#pragma once
// The session's lifecycle as the native side sees it: requests that hand the session over
// (rotation), answers that say it has ended, whether the service can be reached, and the
// sign-out of a session a sign-in produced after the page stopped wanting it.
//
// Each step takes only the lock of the one state object it touches, and none is held across
// a request or an event.
#include <span>
#include <string>
#include <string_view>

#include "api/endpoints.hpp"
#include "url/url.hpp"

namespace zelko {

struct App;
class SessionJar;

namespace api {

class NativeApiState;

inline constexpr std::string_view kReauthenticationRequired = "reauthentication-required";
inline constexpr std::string_view kSignOutPath = "/api/zelko/session";

// Whether a request hands the session over, decided on the URL that is requested (as
// `native_api_url` built it): any method to the workspace switch
// "/api/zelko/session/workspace" without a query, or "DELETE" (upper case only) to any path
// starting with "/api/zelko/session". Percent-encoded characters count as themselves, as
// the service reads them.
bool rotates_session(std::string_view method, const url::Url& request,
                     const ApiEndpoints& endpoints);

// Before a rotating request is sent: what belongs to the old session goes (watcher
// progress, pending navigation, the pending passkey hand-off; for a DELETE the held passkey
// outcomes too), the page hears the hand-off is cancelled, and the badge is cleared.
void prepare_rotation(App& app, bool is_delete);

// As soon as a rotating request's wait ends: a DELETE clears the held passkey outcomes once
// more (something may have been held while it was on the wire); when an answer arrived,
// watcher progress and pending navigation are dropped once more.
void finish_rotation(App& app, bool is_delete, bool answered);

// Records whether the service answered; the page hears of a change only
// ("native-reachability").
void note_reachability(App& app, NativeApiState& state, bool reached);

// Whether an answer's status and body text say the signed-in session has ended: a 401,
// unless its "error" (or, without one, its "code") is "reauthentication-required".
bool native_session_has_ended(int status, std::string_view body);

// Signs out locally: empties the jar (removing the session file), drops what belonged to
// the session, clears the badge and tells the page ("native-session-ended").
void end_native_session(App& app, SessionJar& jar);

// The `cookie` header that names the session a sign-in answer set: the name=value pair of
// each set-cookie value that is visible ASCII (or tab) throughout and has an "=", joined
// with "; ". Empty when none qualifies.
std::string revocation_cookie_header(std::span<const std::string> set_cookies);

// Signs out, at the service, a session created by a sign-in no page waits for any more,
// without touching the local jar. `set_cookies` are the sign-in answer's set-cookie values.
// Waits for the answer; failures are logged and otherwise ignored.
void revoke_unwanted_session(App& app, NativeApiState& state,
                             std::span<const std::string> set_cookies);

}  // namespace api
}  // namespace zelko
