#pragma once
// The menu bar of the product window.
#include "platform/menu.hpp"

namespace zelko::platform::gtk {

class GtkMenuBar : public Menu {
 public:
  Status set_menu_bar(std::span<const MenuAction> actions, MenuHandler on_select) override;
};

}  // namespace zelko::platform::gtk
