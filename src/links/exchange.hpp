#pragma once
// The passkey hand-off's exchange of a one-time code for its outcome, sent with the same
// clients and header policy as the page's own API calls.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/handoff_state.hpp"
#include "url/url.hpp"

namespace zelko {

struct App;

namespace api {

class NativeApiState;

inline constexpr std::string_view kSignInExchangePath = "/api/zelko/signin/handoff/exchange";
inline constexpr std::string_view kExchangePath = "/api/zelko/me/handoff/exchange";

struct ExchangeResult {
  nlohmann::ordered_json outcome;  // {"kind": "refused"} when anything went wrong
  // The set-cookie values of a sign-in answer, in order; not in the jar yet.
  std::vector<std::string> set_cookies;
  std::optional<url::Url> url;  // where it was sent; nothing for a refusal
};

// Any thread; waits for the answer. A sign-in goes without the session's cookies, the other
// purposes with them and an idempotency key. Never fails: every failure is the refusal.
ExchangeResult exchange(App& app, NativeApiState& state, HandoffPurpose purpose,
                        const nlohmann::json& body);

}  // namespace api
}  // namespace zelko
