#include "api/exchange.hpp"

#include <map>

#include "api/device_identity.hpp"
#include "api/endpoints.hpp"
#include "api/native_api.hpp"
#include "api/session_lifecycle.hpp"
#include "app/app.hpp"
#include "util/strict_json.hpp"
#include "util/utf8.hpp"

namespace zelko::api {
namespace {

ExchangeResult refusal() { return {.outcome = refused_outcome(), .set_cookies = {}, .url = {}}; }

}  // namespace

ExchangeResult exchange(App& app, NativeApiState& state, HandoffPurpose purpose,
                        const nlohmann::json& body) {
  const bool sign_in = purpose == HandoffPurpose::SignIn;
  const auto endpoints = api_endpoints(app.services.config);
  auto url = native_api_url(sign_in ? kSignInExchangePath : kExchangePath, endpoints);
  if (!url) return refusal();

  std::map<std::string, std::string> page_headers{{"content-type", "application/json"}};
  if (!sign_in) page_headers.emplace("idempotency-key", random_uuid_v4());
  auto headers = native_api_headers(page_headers, endpoints);
  if (!headers) return refusal();
  headers->emplace_back("x-zelko-device", state.device_id);

  // Without the jar a sign-in neither sends the old session nor lets the new one in by
  // itself: the redemption decides whether it is wanted.
  platform::HttpClient& client = sign_in ? *state.cookieless_client : *state.client;
  auto response = client.send(
      {.method = "POST",
       .url = std::string(url->href()),
       .headers = std::move(*headers),
       .body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)},
      kMaxResponseBody);
  if (!response) return refusal();

  if (response->status < 200 || response->status > 299) {
    if (!sign_in &&
        native_session_has_ended(response->status, replace_invalid_utf8(response->body)))
      end_native_session(app, *state.jar);
    return refusal();
  }
  const auto answer = parse_capped_json(response->body);
  if (!answer) return refusal();

  ExchangeResult result{.outcome = outcome_of(purpose, *answer), .set_cookies = {}, .url = {}};
  if (sign_in) {
    for (const auto& [name, value] : response->headers)
      if (name == "set-cookie") result.set_cookies.push_back(value);
  }
  result.url = std::move(*url);
  return result;
}

}  // namespace zelko::api
