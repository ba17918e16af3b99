#include "app/menus.hpp"

#include <algorithm>
#include <array>

#include "pages/pending_navigation.hpp"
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

constexpr CommandItems kItems{
    .settings = item("settings", "Settings\u2026", "CmdOrCtrl+,", MenuPlace::App),
    .check_for_updates = item("check-for-updates", "Check for Updates\u2026", "", MenuPlace::App),
    .report_incident =
        item("report-incident", "Report an Incident\u2026", "CmdOrCtrl+Shift+N", MenuPlace::File),
    .back = item("back", "Back", "CmdOrCtrl+[", MenuPlace::View),
    .find = item("find", "Find\u2026", "CmdOrCtrl+F", MenuPlace::Edit),
    .reload = item("reload", "Reload", "CmdOrCtrl+R", MenuPlace::View),
    .zoom_in = item("zoom-in", "Zoom In", "CmdOrCtrl+=", MenuPlace::View),
    .zoom_out = item("zoom-out", "Zoom Out", "CmdOrCtrl+-", MenuPlace::View),
    .actual_size = item("actual-size", "Actual Size", "CmdOrCtrl+0", MenuPlace::View),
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
  return app.platform.menu.set_menu_bar(menu_rows(),
                                        [&app](std::string_view id) { on_menu_event(app, id); });
}

void on_menu_event(App& app, std::string_view id) {
  if (id == "settings" || id == "check-for-updates") {
    (void)show_product_window(app, SettingsView::Requested);
  } else if (id == "report-incident") {
    dispatch_intent(app, intent::ReportIncident{});
  } else if (id == "back") {
    dispatch_intent(app, intent::Back{});
  } else if (id == "find") {
    dispatch_intent(app, intent::Find{});
  } else if (id == "reload") {
    if (auto product = app.platform.host.find_window(kProductLabel)) {
      if (auto r = product->reload(); !r)
        log::warn("could not reload the product window: " + r.error());
    }
  } else if (id == "zoom-in") {
    (void)update_zoom(app, +10);
  } else if (id == "zoom-out") {
    (void)update_zoom(app, -10);
  } else if (id == "actual-size") {
    (void)set_zoom_percent(app, 100);
  }
}

platform::Status create_tray(App& app) {
  return app.platform.tray.show({
      .icon_png = app.services.config.icon_png,
      .tooltip = "Zelko",
      .actions = menu_rows(),
      .on_click = [&app](std::string token) { on_tray_event(app, std::move(token)); },
      .on_select = [&app](std::string_view id) { on_tray_menu_event(app, id); },
  });
}

void on_tray_event(App& app, std::string activation_token) {
  // The desktop lets a window come forward for the click that carries its token.
  app.platform.host.set_activation_token(std::move(activation_token));
  show_available_window(app);
  app.platform.host.set_activation_token({});  // unused (no window came up): not for a later one
}

void on_tray_menu_event(App& app, std::string_view id) {
  if (id == "open") {
    show_available_window(app);
  } else if (id == "quit") {
    app.platform.host.exit(0);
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
