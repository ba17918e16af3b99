#include "links/deep_links.hpp"

namespace zelko {

void route_link(App& app, std::string_view text) {
  // Place and passkey links are not routed yet: the scheme is registered, its targets
  // are not.
  (void)app;
  (void)text;
}

}  // namespace zelko
