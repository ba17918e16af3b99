#include "platform/linux/gtk_menu.hpp"

namespace zelko::platform::gtk {

Status GtkMenuBar::set_menu_bar(std::span<const MenuAction>, MenuHandler) { return {}; }

}  // namespace zelko::platform::gtk
