#pragma once
// The host operation "emit_test_event", for builds with automation only: the event
// "zelko-test-event" with a string of `size` bytes to every listener, so benchmarks can time
// a large event push. Release builds never reach it.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "bridge/envelope.hpp"
#include "platform/host.hpp"

namespace zelko::bridge {

// Checks the listen grant and the arguments, sends the event, answers once through `reply`.
void emit_test_event(App& app, const nlohmann::json& args,
                     const std::optional<std::string>& repeated_key,
                     const platform::PageCall& call, const std::function<void(Reply)>& reply);

}  // namespace zelko::bridge
