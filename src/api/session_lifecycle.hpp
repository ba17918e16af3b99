#pragma once
// Reactions to the service ending or handing out a session the shell does not want. The
// callers already call these where the session's rules apply; the bodies are filled by the
// session lifecycle work and do nothing yet.
#include <span>
#include <string>
#include <string_view>

namespace zelko {

struct App;
class SessionJar;

namespace api {

class NativeApiState;

// Whether an answer's status and body text say the signed-in session has ended.
bool native_session_has_ended(int status, std::string_view body);

// Signs out locally: empties the jar and tells the pages.
void end_native_session(App& app, SessionJar& jar);

// Signs out, at the service, a session created by a sign-in no page waits for any more,
// without touching the local jar. `set_cookies` are the sign-in answer's set-cookie values.
void revoke_unwanted_session(NativeApiState& state, std::span<const std::string> set_cookies);

}  // namespace api
}  // namespace zelko
