#pragma once
// The page's API request as one value, through a client that answers in the call (the
// fakes do): the start and its answer together.
#include <optional>
#include <string>
#include <utility>

#include "api/native_api.hpp"

namespace zelko::testing {

inline api::ApiReply api_request_now(App& app, api::NativeApiState& state,
                                     api::NativeApiRequest request) {
  std::optional<api::ApiReply> reply;
  api::start_api_request(app, state, std::move(request),
                         [&reply](api::ApiReply r) { reply = std::move(r); });
  if (!reply) return std::unexpected(std::string("the request was not answered in the call"));
  return std::move(*reply);
}

}  // namespace zelko::testing
