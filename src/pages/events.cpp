#include "pages/events.hpp"

#include <nlohmann/json.hpp>

#include "pages/access.hpp"
#include "util/json_text.hpp"
#include "windows/labels.hpp"

namespace zelko {

platform::Status emit(platform::Host& host, std::string_view event,
                      const nlohmann::ordered_json& payload) {
  // Texts from platform services may carry invalid UTF-8; replace it rather than fail.
  return host.emit_all(event, to_json_text(payload));
}

platform::Status emit_through_product(platform::Host& host, std::string_view event,
                                      const nlohmann::ordered_json& payload) {
  if (!host.has_window(kProductLabel)) return {};
  return emit(host, event, payload);
}

bool may_listen(const BuildConfig& config, platform::Window& window) {
  return pages::check_access(config, window.label(), window.page_url(), "host:allow-listen",
                              "Listening")
      .has_value();
}

}  // namespace zelko
