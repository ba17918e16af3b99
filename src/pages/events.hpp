#pragma once
// Named events with a JSON payload, sent from the shell to the pages.
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/build_config.hpp"
#include "platform/host.hpp"

namespace zelko {

// To every listener in every web view of the application. Any thread. The payload's keys
// keep the order they were given in.
platform::Status emit(platform::Host& host, std::string_view event,
                      const nlohmann::ordered_json& payload);

// Only when the product window exists; without it nothing is sent and that is no error.
platform::Status emit_through_product(platform::Host& host, std::string_view event,
                                      const nlohmann::ordered_json& payload);

// Whether a window's page, as it is now, is granted listening to events.
bool may_listen(const BuildConfig& config, platform::Window& window);

}  // namespace zelko
