/*
 * Checks the one table of menu rows that feeds both the menu bar and the tray, and what a
 * selection in each of them does. The table is compared as text, row by row and submenu by
 * submenu. Selections are then sent by identifier, either to on_menu_event or through the handlers
 * handed to the fake menu and tray, and their results are read from the host, the preferences and
 * the log. The same identifiers reach two handlers with different duties: "quit" ends the
 * application from the tray and does nothing from the menu bar.
 */
#include "app/menus.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/test_app.hpp"
#include "pages/pending_navigation.hpp"
#include "prefs/native_preferences.hpp"
#include "support/log_capture.hpp"
#include "windows/product_window.hpp"

namespace zelko {
namespace {

using platform::MenuAction;
using platform::MenuPlace;
using platform::StandardAction;
using testing::TestApp;

// One row as text: "id|label|shortcut" for custom items, "<Standard>" or "<Standard:label>".
std::string describe(const MenuAction& row) {
  if (row.standard == StandardAction::None)
    return std::string(row.id) + "|" + std::string(row.label) + "|" + std::string(row.shortcut);
  // Indexed by the enumerator's number, so the names must stand in the order of StandardAction. A
  // new enumerator needs its name at the same position. The empty first entry is for None, which
  // has already returned above.
  static const char* const kNames[] = {
      "", "-", "About", "Services", "Hide", "HideOthers", "ShowAll", "Quit", "CloseWindow", "Undo",
      "Redo", "Cut", "Copy", "Paste", "SelectAll", "FullScreen", "Minimize", "Maximize", "BringAllToFront"};
  std::string out = kNames[static_cast<int>(row.standard)];
  if (!row.label.empty()) out += ":" + std::string(row.label);
  return out;
}

// Keeps the order of the table, so a comparison with its result also checks the order within a
// submenu.
std::vector<std::string> rows_of(MenuPlace place) {
  std::vector<std::string> out;
  for (const auto& row : menu_rows())
    if (row.place == place) out.push_back(describe(row));
  return out;
}

TEST(ApplicationMenu, HoldsEachSubmenuInOrderWithItsLabelsAndShortcuts) {
  using V = std::vector<std::string>;
  EXPECT_EQ(rows_of(MenuPlace::App),
            (V{"About", "-", "check-for-updates|Check for Updates\u2026|", "-",
               "settings|Settings\u2026|CmdOrCtrl+,", "-", "Services", "-", "Hide", "HideOthers",
               "ShowAll", "-", "Quit"}));
  EXPECT_EQ(rows_of(MenuPlace::File),
            (V{"report-incident|Report an Incident\u2026|CmdOrCtrl+Shift+N", "-", "CloseWindow"}));
  EXPECT_EQ(rows_of(MenuPlace::Edit), (V{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "SelectAll",
                                         "-", "find|Find\u2026|CmdOrCtrl+F"}));
  const V view{"back|Back|CmdOrCtrl+[", "reload|Reload|CmdOrCtrl+R", "-",
               "zoom-in|Zoom In|CmdOrCtrl+=", "zoom-out|Zoom Out|CmdOrCtrl+-",
               "actual-size|Actual Size|CmdOrCtrl+0", "-", "FullScreen"};
  EXPECT_EQ(rows_of(MenuPlace::View), view);
  V view_menu_rows;
  // The view menu is also built separately from the command items, and it must give the same rows
  // as the View part of the table.
  for (const auto& row : view_menu(command_items())) view_menu_rows.push_back(describe(row));
  EXPECT_EQ(view_menu_rows, view);
  EXPECT_EQ(rows_of(MenuPlace::Window), (V{"Minimize", "Maximize:Zoom", "-", "BringAllToFront"}));
  EXPECT_EQ(rows_of(MenuPlace::Tray), (V{"open|Open Zelko|", "quit|Quit Zelko|"}));

  // Submenus come in bar order, each in one run.
  std::vector<MenuPlace> places;
  // Notes a place only when it differs from the one before. A submenu split into two runs would
  // appear twice in the list and fail the comparison.
  for (const auto& row : menu_rows())
    if (places.empty() || places.back() != row.place) places.push_back(row.place);
  EXPECT_EQ(places, (std::vector<MenuPlace>{MenuPlace::App, MenuPlace::File, MenuPlace::Edit,
                                            MenuPlace::View, MenuPlace::Window, MenuPlace::Tray}));
}

TEST(ApplicationMenu, IsSetAsTheMenuBarAndItsErrorIsReported) {
  TestApp t;
  ASSERT_TRUE(application_menu(t.app));
  // The whole table is handed over, the tray's rows included; it is not filtered by place
  // beforehand.
  EXPECT_EQ(t.menu.actions.size(), menu_rows().size());
  // Put in place after the menu was built: the handler looks up the preferences when an item is
  // selected, not when the menu is made.
  t.app.state.preferences = std::make_unique<PreferencesState>(NativePreferences{});
  t.menu.handler("zoom-in");
  EXPECT_EQ(t.app.state.preferences->get().zoom_percent, 110) << "selections reach the handler";

  TestApp failing;
  failing.menu.fail = "could not create the item Settings\u2026";
  EXPECT_EQ(application_menu(failing.app).error(), "could not create the item Settings\u2026");
}

// A TestApp with the state the handlers need, put there without running setup. With product_open
// the window is already showing before the selection. Opening it leaves traces in the host's log
// and events, so both are cleared and effects() reports only what came later.
struct MenuApp : TestApp {
  MenuApp(bool product_open, std::uint16_t zoom = 100) {
    app.state.preferences = std::make_unique<PreferencesState>(NativePreferences{.zoom_percent = zoom});
    app.state.pending_navigation = std::make_unique<PendingNavigation>();
    if (product_open) {
      // An EXPECT and not an ASSERT, because the fatal form returns from the function and cannot
      // be used in a constructor.
      EXPECT_TRUE(show_product_window(app, SettingsView::Closed));
    }
    host.events.clear();
    host.log.clear();
  }
  // What the selection did, in one line: windows created, events, reloads, zoom, exit.
  std::string effects() {
    std::string out;
    for (const auto& line : host.log) out += line + ";";
    for (const auto& e : host.events) out += e.name + ":" + e.payload + ";";
    if (auto product = host.window("product")) {
      // The window's calls are not cleared by the constructor, so only "reload" is picked out; the
      // calls from opening the window would otherwise show up here.
      for (const auto& call : product->calls)
        if (call == "reload") out += "reload;";
    }
    out += "zoom:" + std::to_string(app.state.preferences->get().zoom_percent);
    // The fake host holds -1 until an exit is asked for, so an exit with status 0 can be told from
    // none.
    if (host.exit_status != -1) out += ";exit:" + std::to_string(host.exit_status);
    return out;
  }
};

TEST(MenuEvents, EachIdentifierDoesItsOwnThingAndNothingElse) {
  constexpr std::string_view kCreatedForSettings = "create:product:index.html?desktop-settings=open;";
  struct Row {
    std::string_view id;
    bool product_open;
    std::uint16_t zoom;
    std::string effects;
  };
  // Zoom moves in steps of 10 and stops at its ends: 140 goes to 150, 150 stays at 150, and 80
  // stays at 80. With the window open the preferences are sent even when the value did not change.
  // Without a window the value is still stored, as in 120 to 110, but no event is sent.
  const Row rows[] = {
      {"settings", false, 100, std::string(kCreatedForSettings) + "zoom:100"},
      {"settings", true, 100, "native-settings-requested:null;zoom:100"},
      {"check-for-updates", false, 100, std::string(kCreatedForSettings) + "zoom:100"},
      {"check-for-updates", true, 100, "native-settings-requested:null;zoom:100"},
      {"report-incident", true, 100, R"(native-intent:{"kind":"reportIncident"};zoom:100)"},
      {"back", true, 100, R"(native-intent:{"kind":"back"};zoom:100)"},
      {"find", true, 100, R"(native-intent:{"kind":"find"};zoom:100)"},
      {"reload", true, 100, "reload;zoom:100"},
      {"reload", false, 100, "zoom:100"},
      {"zoom-in", true, 140, R"(native-preferences-changed:{"zoomPercent":150,"closeToTray":true,"reduceMotion":false,"launchAtLogin":false,"automaticUpdates":true};zoom:150)"},
      {"zoom-in", true, 150, R"(native-preferences-changed:{"zoomPercent":150,"closeToTray":true,"reduceMotion":false,"launchAtLogin":false,"automaticUpdates":true};zoom:150)"},
      {"zoom-out", true, 80, R"(native-preferences-changed:{"zoomPercent":80,"closeToTray":true,"reduceMotion":false,"launchAtLogin":false,"automaticUpdates":true};zoom:80)"},
      {"zoom-out", false, 120, "zoom:110"},
      {"actual-size", true, 130, R"(native-preferences-changed:{"zoomPercent":100,"closeToTray":true,"reduceMotion":false,"launchAtLogin":false,"automaticUpdates":true};zoom:100)"},
      // The tray's items, other cases and unknown texts do nothing here.
      {"open", false, 100, "zoom:100"},
      {"quit", true, 100, "zoom:100"},
      {"Settings", false, 100, "zoom:100"},
      {"zoom-in ", true, 100, "zoom:100"},
      {"", false, 100, "zoom:100"},
  };
  for (const auto& row : rows) {
    MenuApp t(row.product_open, row.zoom);
    testing::LogCapture logged;
    on_menu_event(t.app, row.id);
    // Compares the complete line, so an additional window, event, reload or exit fails the row as
    // much as a missing one.
    EXPECT_EQ(t.effects(), row.effects) << row.id << (row.product_open ? " (window open)" : "");
    EXPECT_EQ(logged.text().find("could not"), std::string::npos) << row.id;
  }
}

TEST(MenuEvents, AFailedReloadIsLogged) {
  MenuApp t(true);
  t.host.window("product")->fail_reload = "the web view is gone";
  testing::LogCapture logged;
  on_menu_event(t.app, "reload");
  EXPECT_NE(logged.text().find("could not reload the product window: the web view is gone"),
            std::string::npos);
}

TEST(Tray, ShowsTheIconWithItsMenuAndItsClicksBringTheWindowBack) {
  MenuApp t(false);
  ASSERT_TRUE(create_tray(t.app));
  ASSERT_TRUE(t.tray.icon);
  EXPECT_EQ(t.tray.icon->tooltip, "Zelko");
  EXPECT_EQ(t.tray.icon->icon_png.size(), t.config.icon_png.size());
  // The tray is given the whole table as well, not just its own two rows.
  EXPECT_EQ(t.tray.icon->actions.size(), menu_rows().size());

  // An empty token is a click for which the desktop gave none. It still has to bring up the
  // window, which does not exist yet.
  t.tray.icon->on_click("");
  EXPECT_TRUE(t.host.window("product")->is_visible());
  // The desktop's token for a click goes with the window it brings forward, and no further.
  ASSERT_TRUE(t.host.window("product")->hide());
  t.tray.icon->on_click("tray-token-1");
  // Brings the window forward again without a token, so a leftover from the click before would
  // show as a second entry.
  t.tray.icon->on_click("");
  EXPECT_EQ(t.host.window("product")->activation_tokens,
            (std::vector<std::string>{"tray-token-1"}));
  ASSERT_TRUE(t.host.window("product")->hide());
  t.tray.icon->on_select("open");
  EXPECT_TRUE(t.host.window("product")->is_visible());
  // Menu-bar identifiers, another case and trailing spaces: the tray compares the exact text, so
  // none of them may quit or change the zoom.
  for (std::string_view other : {"settings", "Quit", "quit ", "open ", "zoom-in"}) t.tray.icon->on_select(other);
  EXPECT_EQ(t.host.exit_status, -1);
  EXPECT_EQ(t.app.state.preferences->get().zoom_percent, 100) << "menu-bar items mean nothing here";
  t.tray.icon->on_select("quit");
  EXPECT_EQ(t.host.exit_status, 0);

  MenuApp failing(false);
  failing.tray.fail = "could not create the tray icon";
  EXPECT_EQ(create_tray(failing.app).error(), "could not create the tray icon");
}

// The colour becomes black and the opacity becomes alpha * (255 - smallest channel) / 255, without
// the fraction. For opaque mid-grey that is 255 * (255 - 128) / 255 = 127.
TEST(Tray, TemplateImageKeepsOnlyHowDarkAndOpaqueEachPixelIs) {
  struct Row {
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
  };
  const Row rows[] = {
      {{255, 255, 255, 255}, {0, 0, 0, 0}},        // white: transparent
      {{0, 0, 0, 255}, {0, 0, 0, 255}},            // black: opaque black
      {{128, 128, 128, 255}, {0, 0, 0, 127}},      // mid-grey: rounded down
      {{255, 0, 255, 255}, {0, 0, 0, 255}},        // the smallest channel decides
      {{10, 200, 30, 128}, {0, 0, 0, 122}},        // 128 * 245 / 255 = 122.98
      {{0, 0, 0, 0}, {0, 0, 0, 0}},                // transparent stays so
      {{0, 0, 0, 255, 7, 7}, {0, 0, 0, 255}},      // a trailing partial pixel is dropped
  };
  for (const auto& row : rows) {
    // The size stays 1 by 1 in every row, including the one with six bytes, where only the first
    // four make a pixel.
    const auto image = tray_template_image({.width = 1, .height = 1, .pixels = row.in});
    EXPECT_EQ(image.pixels, row.out);
    EXPECT_EQ(image.width, 1);
    EXPECT_EQ(image.height, 1);
  }
}

}  // namespace
}  // namespace zelko
