// The handle's shared state is made and destroyed here, where every state type is known: the
// handle itself only declares them.
#include "core/app.hpp"

#include "api/native_api.hpp"
#include "notify/notify_watch.hpp"
#include "pages/pending_navigation.hpp"
#include "prefs/native_preferences.hpp"
#include "session/handoff_state.hpp"
#include "session/watch_state.hpp"
#include "update/updates.hpp"

namespace zelko {

App::State::State() = default;
App::State::~State() = default;

}  // namespace zelko
