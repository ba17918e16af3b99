#include "api/session_lifecycle.hpp"

namespace zelko::api {

// Placeholders until the session lifecycle is built: no answer ends the session yet, and an
// unwanted session stays open at the service until it expires there.

bool native_session_has_ended(int, std::string_view) { return false; }

void end_native_session(App&, SessionJar&) {}

void revoke_unwanted_session(NativeApiState&, std::span<const std::string>) {}

}  // namespace zelko::api
