#pragma once
// The application menu bar, the tray and what their items do. The rows are one table that
// the platform renders: the bar shows the rows of the five submenus, the tray its own.
#include <span>
#include <string_view>

#include "core/app.hpp"
#include "platform/menu.hpp"
#include "platform/tray.hpp"

namespace zelko {

// The nine custom items; the submenus that show them share these rows.
struct CommandItems {
  platform::MenuAction settings;
  platform::MenuAction check_for_updates;
  platform::MenuAction report_incident;
  platform::MenuAction back;
  platform::MenuAction find;
  platform::MenuAction reload;
  platform::MenuAction zoom_in;
  platform::MenuAction zoom_out;
  platform::MenuAction actual_size;
};

const CommandItems& command_items();

// The View submenu's rows, top to bottom.
std::span<const platform::MenuAction> view_menu(const CommandItems& items);

// Every row: the menu bar's submenus left to right (Zelko, File, Edit, View, Window), each
// top to bottom, then the tray menu's two items.
std::span<const platform::MenuAction> menu_rows();

// Main thread, while the application is built: sets the menu bar; its error stops the build.
platform::Status application_menu(App& app);

// Main thread. A selection in the menu bar, by the item's identifier.
void on_menu_event(App& app, std::string_view id);

// Main thread, once (setup): the tray icon with its menu.
platform::Status create_tray(App& app);
// Main thread. A click on the tray icon.
void on_tray_event(App& app, std::string activation_token = {});
// Main thread. A selection in the tray menu.
void on_tray_menu_event(App& app, std::string_view id);

// For trays that tint their icons: dark, opaque parts of the icon become opaque black and
// light parts transparent. A trailing partial pixel is dropped.
platform::RgbaImage tray_template_image(const platform::RgbaImage& icon);

}  // namespace zelko
