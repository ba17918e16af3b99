#pragma once
#include <string_view>

#include "app/app.hpp"

namespace zelko {

// Routes one launch argument or opened URL. Anything that is not a link of the
// application's scheme is ignored.
void route_link(App& app, std::string_view text);

}  // namespace zelko
