#include "bridge/events.hpp"

#include <nlohmann/json.hpp>

#include "windows/labels.hpp"

namespace zelko {

platform::Status emit(platform::Host& host, std::string_view event,
                      const nlohmann::json& payload) {
  // Texts from platform services may carry invalid UTF-8; replace it rather than fail.
  return host.emit_all(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

platform::Status emit_through_product(platform::Host& host, std::string_view event,
                                      const nlohmann::json& payload) {
  if (!host.has_window(kProductLabel)) return {};
  return emit(host, event, payload);
}

}  // namespace zelko
