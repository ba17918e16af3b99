#pragma once
// A request started on the main loop, and the loop run until it is answered: the
// non-blocking form of HttpClient::send, as one call.
#include <functional>
#include <optional>
#include <utility>

#include <glib.h>

#include "platform/http.hpp"

namespace zelko::testing {

// Runs the default main context until `done` holds, for at most `limit_s` seconds. `done`
// is asked at least every 10 ms, also when it waits on another thread.
inline bool run_main_loop_until(const std::function<bool()>& done, guint limit_s = 15) {
  bool late = false;
  const guint guard = g_timeout_add_seconds(
      limit_s, [](gpointer flag) -> gboolean { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; },
      &late);
  const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && !late) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  if (!late) g_source_remove(guard);
  return done();
}

inline platform::HttpResult started_request(platform::HttpClient& client,
                                            platform::HttpRequest request, std::size_t max_body) {
  std::optional<platform::HttpResult> result;
  client.start(std::move(request), max_body,
               [&result](platform::HttpResult r) { result = std::move(r); });
  if (!run_main_loop_until([&] { return result.has_value(); }))
    return std::unexpected(
        platform::HttpError{platform::HttpFailure::Send, "not answered on the main loop"});
  return std::move(*result);
}

}  // namespace zelko::testing
