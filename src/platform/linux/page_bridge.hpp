#pragma once
#include <string_view>

namespace zelko::platform::gtk {

// The isolated script world that holds the bridge's message handler; pages cannot reach it.
inline constexpr const char* kBridgeWorld = "zelko-bridge";
inline constexpr const char* kBridgeHandler = "zelko";

// Run at document start in every page's own world: window.zelko.invoke and
// window.zelko.listen, and the hook through which the host delivers events.
std::string_view page_bridge_script();

// Run at document start in the bridge world of top frames of the allowed origins: carries
// calls from the page to the handler and replies back, as JSON texts in DOM events.
std::string_view bridge_relay_script();

}  // namespace zelko::platform::gtk
