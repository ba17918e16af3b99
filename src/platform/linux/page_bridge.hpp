#pragma once
#include <string_view>

namespace zelko::platform::gtk {

// Script run at document start in every page: gives it window.zelko.invoke and
// window.zelko.listen, and the hook through which the host delivers events.
std::string_view page_bridge_script();

}  // namespace zelko::platform::gtk
