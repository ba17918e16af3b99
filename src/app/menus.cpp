#include "app/menus.hpp"

#include <algorithm>
#include <array>

#include "links/pending_navigation.hpp"
#include "util/log.hpp"
#include "windows/labels.hpp"
#include "windows/product_window.hpp"
#include "windows/zoom.hpp"

namespace zelko {
namespace {

using platform::MenuAction;
using platform::MenuPlace;
using platform::StandardAction;

constexpr MenuAction standard(MenuPlace place, StandardAction action, std::string_view label = {}) {
  return {.id = {}, .label = label, .shortcut = {}, .place = place, .standard = action};
}
constexpr MenuAction separator(MenuPlace place) {
  return standard(place, StandardAction::Separator);
}
constexpr MenuAction item(std::string_view id, std::string_view label, std::string_view shortcut,
                          MenuPlace place) {
  return {.id = id, .label = label, .shortcut = shortcut, .place = place};
}

// The nine custom items, one row each: identifier, label, shortcut and place, and what a
// selection does.
struct Command {
  MenuAction item;
  void (*run)(App& app);
};

void open_settings(App& app) { (void)show_product_window(app, SettingsView::Requested); }

constexpr std::array kCommands{
    Command{item("settings", "Settings\u2026", "CmdOrCtrl+,", MenuPlace::App), open_settings},
    Command{item("check-for-updates", "Check for Updates\u2026", "", MenuPlace::App),
            open_settings},
    Command{item("report-incident", "Report an Incident\u2026", "CmdOrCtrl+Shift+N",
                 MenuPlace::File),
            [](App& app) { dispatch_intent(app, intent::ReportIncident{}); }},
    Command{item("back", "Back", "CmdOrCtrl+[", MenuPlace::View),
            [](App& app) { dispatch_intent(app, intent::Back{}); }},
    Command{item("find", "Find\u2026", "CmdOrCtrl+F", MenuPlace::Edit),
            [](App& app) { dispatch_intent(app, intent::Find{}); }},
    Command{item("reload", "Reload", "CmdOrCtrl+R", MenuPlace::View),
            [](App& app) {
              if (auto product = app.services.host.find_window(kProductLabel)) {
                if (auto r = product->reload(); !r)
                  log::warn("could not reload the product window: " + r.error());
              }
            }},
    Command{item("zoom-in", "Zoom In", "CmdOrCtrl+=", MenuPlace::View),
            [](App& app) { (void)update_zoom(app, +10); }},
    Command{item("zoom-out", "Zoom Out", "CmdOrCtrl+-", MenuPlace::View),
            [](App& app) { (void)update_zoom(app, -10); }},
    Command{item("actual-size", "Actual Size", "CmdOrCtrl+0", MenuPlace::View),
            [](App& app) { (void)set_zoom_percent(app, 100); }},
};

// The table's row with this identifier; naming one it lacks does not compile.
consteval MenuAction command(std::string_view id) {
  for (const Command& c : kCommands)
    if (c.item.id == id) return c.item;
  throw "no such command";
}

constexpr CommandItems kItems{
    .settings = command("settings"),
    .check_for_updates = command("check-for-updates"),
    .report_incident = command("report-incident"),
    .back = command("back"),
    .find = command("find"),
    .reload = command("reload"),
    .zoom_in = command("zoom-in"),
    .zoom_out = command("zoom-out"),
    .actual_size = command("actual-size"),
};

using enum StandardAction;
constexpr auto kApp = MenuPlace::App;
constexpr auto kFile = MenuPlace::File;
constexpr auto kEdit = MenuPlace::Edit;
constexpr auto kView = MenuPlace::View;
constexpr auto kWindow = MenuPlace::Window;

constexpr std::array kViewRows{
    kItems.back,    kItems.reload,   separator(kView),   kItems.zoom_in,
    kItems.zoom_out, kItems.actual_size, separator(kView), standard(kView, FullScreen),
};

constexpr std::array kRows{
    // Zelko
    standard(kApp, About), separator(kApp), kItems.check_for_updates, separator(kApp),
    kItems.settings, separator(kApp), standard(kApp, Services), separator(kApp),
    standard(kApp, Hide), standard(kApp, HideOthers), standard(kApp, ShowAll), separator(kApp),
    standard(kApp, Quit),
    // File
    kItems.report_incident, separator(kFile), standard(kFile, CloseWindow),
    // Edit
    standard(kEdit, Undo), standard(kEdit, Redo), separator(kEdit), standard(kEdit, Cut),
    standard(kEdit, Copy), standard(kEdit, Paste), standard(kEdit, SelectAll), separator(kEdit),
    kItems.find,
    // View
    kViewRows[0], kViewRows[1], kViewRows[2], kViewRows[3], kViewRows[4], kViewRows[5],
    kViewRows[6], kViewRows[7],
    // Window
    standard(kWindow, Minimize), standard(kWindow, Maximize, "Zoom"), separator(kWindow),
    standard(kWindow, BringAllToFront),
    // Tray
    item("open", "Open Zelko", "", MenuPlace::Tray), item("quit", "Quit Zelko", "", MenuPlace::Tray),
};

}  // namespace

const CommandItems& command_items() { return kItems; }

std::span<const MenuAction> view_menu(const CommandItems&) { return kViewRows; }

std::span<const MenuAction> menu_rows() { return kRows; }

platform::Status application_menu(App& app) {
  return app.services.menu.set_menu_bar(menu_rows(),
                                        [&app](std::string_view id) { on_menu_event(app, id); });
}

void on_menu_event(App& app, std::string_view id) {
  const auto command = std::ranges::find(kCommands, id, [](const Command& c) { return c.item.id; });
  if (command != kCommands.end()) command->run(app);
}

platform::Status create_tray(App& app) {
  return app.services.tray.show({
      .icon_png = app.services.config.icon_png,
      .tooltip = "Zelko",
      .actions = menu_rows(),
      .on_click = [&app](std::string token) { on_tray_event(app, std::move(token)); },
      .on_select = [&app](std::string_view id) { on_tray_menu_event(app, id); },
  });
}

void on_tray_event(App& app, std::string activation_token) {
  // The desktop lets a window come forward for the click that carries its token.
  app.services.host.set_activation_token(std::move(activation_token));
  show_available_window(app);
  app.services.host.set_activation_token({});  // unused (no window came up): not for a later one
}

void on_tray_menu_event(App& app, std::string_view id) {
  if (id == "open") {
    show_available_window(app);
  } else if (id == "quit") {
    app.services.host.exit(0);
  }
}

platform::RgbaImage tray_template_image(const platform::RgbaImage& icon) {
  platform::RgbaImage out{.width = icon.width, .height = icon.height, .pixels = {}};
  const std::size_t whole = icon.pixels.size() / 4 * 4;
  out.pixels.reserve(whole);
  for (std::size_t i = 0; i < whole; i += 4) {
    const unsigned min_channel = std::min({icon.pixels[i], icon.pixels[i + 1], icon.pixels[i + 2]});
    const unsigned alpha = icon.pixels[i + 3];
    out.pixels.insert(out.pixels.end(),
                      {0, 0, 0, static_cast<std::uint8_t>(alpha * (255 - min_channel) / 255)});
  }
  return out;
}

}  // namespace zelko
