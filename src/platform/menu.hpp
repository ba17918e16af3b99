#pragma once
// The application's actions as one table, which the menu bar and the tray menu both render:
// each backend shows the rows of its own place, in table order, and reports a selection
// with the row's identifier.
#include <functional>
#include <span>
#include <string_view>

#include "platform/status.hpp"

namespace zelko::platform {

enum class MenuPlace {
  App,   // the application's own submenu
  File,
  Edit,
  View,
  Window,
  Tray,
};

// The system's own items, labelled and carried out by the system where it has them.
enum class StandardAction {
  None,  // a custom item: its selection is reported
  Separator,
  About,
  Services,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  FullScreen,
  Minimize,
  Maximize,
  BringAllToFront,
};

struct MenuAction {
  std::string_view id;        // reported on selection; empty for standard items
  std::string_view label;     // empty for standard items (the system's label), except
                              // where a standard item is relabelled
  std::string_view shortcut;  // "CmdOrCtrl+Shift+N" form; empty for none. A text the
                              // backend cannot parse leaves the item without a shortcut.
  MenuPlace place = MenuPlace::App;
  StandardAction standard = StandardAction::None;
};

// Called on the main thread with the identifier of the selected custom item.
using MenuHandler = std::function<void(std::string_view id)>;

class Menu {
 public:
  virtual ~Menu() = default;
  // Main thread. Builds the menu bar from the rows not placed in the tray, submenus in the
  // order of `MenuPlace`; an error names the item that could not be created.
  virtual Status set_menu_bar(std::span<const MenuAction> actions, MenuHandler on_select) = 0;
};

}  // namespace zelko::platform
