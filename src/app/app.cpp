/*
 * Defines the constructor and destructor of App::State out of line, both with the default
 * behaviour.
 */
#include "core/app.hpp"

#include "api/native_api.hpp"
#include "links/passkey_handoff.hpp"
#include "notify/notify_watch.hpp"
#include "pages/pending_navigation.hpp"
#include "prefs/native_preferences.hpp"
#include "update/updates.hpp"

namespace zelko {

App::State::State() = default;
App::State::~State() = default;

}  // namespace zelko
