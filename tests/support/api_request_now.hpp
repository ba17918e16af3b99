#pragma once
// The page's API request as one value: the start and its answer together, waited for (up to
// 10 s) when it comes from a task.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "api/native_api.hpp"

namespace zelko::testing {

inline api::ApiReply api_request_now(App& app, api::NativeApiState& state,
                                     api::NativeApiRequest request) {
  auto answer = std::make_shared<std::promise<api::ApiReply>>();
  auto reply = answer->get_future();
  api::start_api_request(app, state, std::move(request),
                         [answer](api::ApiReply r) { answer->set_value(std::move(r)); });
  if (reply.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return std::unexpected(std::string("the request was not answered"));
  return reply.get();
}

}  // namespace zelko::testing
