#pragma once
// The menu bar on GTK: the five submenus behind a menu button in the window's overlay title
// bar, and their shortcuts as accelerators of every window, which GTK runs before the web
// view sees the key.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/menu.hpp"

namespace zelko::platform::gtk {

class GtkHost;

// A shortcut in GDK's terms.
struct Accelerator {
  unsigned key = 0;        // GDK key value, lower case
  unsigned modifiers = 0;  // GdkModifierType bits
  bool operator==(const Accelerator&) const = default;
};

// How a standard item shows on Linux: the row's label, or the system's when it has none,
// and the shortcut, either bound on the window or only written beside the label (the web
// view binds it itself). Nothing for a custom item, a separator or an item Linux has not.
struct StandardLook {
  std::string label;
  std::optional<Accelerator> bound;
  std::optional<Accelerator> shown;
  bool operator==(const StandardLook&) const = default;
};
std::optional<StandardLook> standard_look(const MenuAction& action, std::string_view product_name);

// "CmdOrCtrl+Shift+N" and the like, with CmdOrCtrl as Ctrl; nothing for a text it cannot
// read.
std::optional<Accelerator> parse_shortcut(std::string_view text);

// The rows of one submenu as Linux shows them: the standard items that have no Linux
// equivalent left out, and no separator first, last or after another.
std::vector<MenuAction> linux_rows(std::span<const MenuAction> actions, MenuPlace place);

class GtkMenuBar : public Menu {
 public:
  explicit GtkMenuBar(GtkHost& host) : host_(host) {}
  // Windows built from now on get the menu and its shortcuts.
  Status set_menu_bar(std::span<const MenuAction> actions, MenuHandler on_select) override;

 private:
  GtkHost& host_;
};

}  // namespace zelko::platform::gtk
