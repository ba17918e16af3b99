/*
 * Checks how rows of the menu table become what a GTK menu shows: shortcut text is parsed into a
 * GDK key and a modifier mask, the rows of one menu are filtered and their separators collapsed,
 * and standard items get a label and shortcut. The tests compare plain values and build no
 * widgets. Part of the rows test reads the application's own table through menu_rows(), so an edit
 * to that table can require new expectations here.
 */
#include "platform/linux/gtk_menu.hpp"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/menus.hpp"

namespace zelko::platform::gtk {
namespace {

constexpr unsigned kCtrl = GDK_CONTROL_MASK;

TEST(GtkMenuShortcut, ReadsTheTableFormWithCtrlForCmdOrCtrl) {
  // A plus sign both separates parts and can be the key: "CmdOrCtrl++" means Ctrl and plus, while
  // "CmdOrCtrl+" has no key and "CmdOrCtrl++X" has text left after it. Letters give the lowercase
  // key even with Shift, which appears only in the mask, so "Shift+N" expects GDK_KEY_n. A
  // modifier alone, as in "CmdOrCtrl+Shift", is no shortcut.
  const struct {
    std::string_view text;
    std::optional<Accelerator> want;
  } cases[] = {
      {"CmdOrCtrl+,", Accelerator{GDK_KEY_comma, kCtrl}},
      {"CmdOrCtrl+Shift+N", Accelerator{GDK_KEY_n, kCtrl | GDK_SHIFT_MASK}},
      {"CmdOrCtrl+[", Accelerator{GDK_KEY_bracketleft, kCtrl}},
      {"CmdOrCtrl+F", Accelerator{GDK_KEY_f, kCtrl}},
      {"CmdOrCtrl+=", Accelerator{GDK_KEY_equal, kCtrl}},
      {"CmdOrCtrl+-", Accelerator{GDK_KEY_minus, kCtrl}},
      {"CmdOrCtrl+0", Accelerator{GDK_KEY_0, kCtrl}},
      {"ctrl+alt+F11", Accelerator{GDK_KEY_F11, kCtrl | GDK_MOD1_MASK}},
      {"CmdOrCtrl++", Accelerator{GDK_KEY_plus, kCtrl}},
      {"Super+PageUp", Accelerator{GDK_KEY_Page_Up, GDK_SUPER_MASK}},
      // Unreadable: the item goes without a shortcut.
      {"", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"CmdOrCtrl++X", std::nullopt},
      {"Hyper+K", std::nullopt},
      {"CmdOrCtrl+Nope", std::nullopt},
      {"CmdOrCtrl+F25", std::nullopt},
      {"CmdOrCtrl+\xc3\xa9", std::nullopt},
      {"CmdOrCtrl+Shift", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse_shortcut(c.text), c.want);
  }
}

// The prefix keeps the number of a standard action from being mistaken for the id of a custom row.
std::string std_row(StandardAction action) { return "std:" + std::to_string(int(action)); }

// Flattens the filtered rows into strings, so that one vector comparison covers their content,
// order and separators. Separator is tested first because it is itself a standard action and would
// otherwise come out as a "std:" number.
std::vector<std::string> shown(std::span<const MenuAction> rows, MenuPlace place) {
  std::vector<std::string> out;
  for (const MenuAction& row : linux_rows(rows, place)) {
    if (row.standard == StandardAction::Separator)
      out.emplace_back("-");
    else
      out.push_back(row.standard == StandardAction::None ? std::string(row.id)
                                                         : std_row(row.standard));
  }
  return out;
}

TEST(GtkMenuRows, LeaveOutWhatLinuxHasNotAndCollapseTheSeparators) {
  using enum StandardAction;
  // The separators are part of the expectation: a "-" stands only between two items that remain,
  // and Window, whose two items form one group, has none.
  const struct {
    MenuPlace place;
    std::vector<std::string> want;
  } cases[] = {
      {MenuPlace::App,
       {std_row(About), "-", "check-for-updates", "-", "settings", "-", std_row(Quit)}},
      {MenuPlace::File, {"report-incident", "-", std_row(CloseWindow)}},
      {MenuPlace::Edit,
       {std_row(Undo), std_row(Redo), "-", std_row(Cut), std_row(Copy), std_row(Paste),
        std_row(SelectAll), "-", "find"}},
      {MenuPlace::Window, {std_row(Minimize), std_row(Maximize)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.place));
    EXPECT_EQ(shown(menu_rows(), c.place), c.want);
  }
  // Nothing but separators around what is left out.
  constexpr auto edit = [](StandardAction action, std::string_view id = {}) {
    return MenuAction{.id = id, .label = {}, .shortcut = {}, .place = MenuPlace::Edit,
                      .standard = action};
  };
  // With Hide and Services gone, "x" has two separators on either side. Both runs must vanish
  // entirely rather than shrink to one, since a menu should neither begin nor end with a
  // separator.
  const MenuAction edges[] = {edit(Separator), edit(Hide),      edit(Separator), edit(None, "x"),
                              edit(Separator), edit(Separator), edit(Services)};
  EXPECT_EQ(shown(edges, MenuPlace::Edit), std::vector<std::string>{"x"});
}

// The system's labels and shortcuts for the standard items Linux has; a relabelled row keeps
// its label, and custom items, separators and the items Linux has not get none of this.
TEST(GtkMenuStandardItems, TakeTheSystemsLabelAndShortcutUnlessRelabelled) {
  using enum StandardAction;
  const auto action = [](StandardAction standard, std::string_view label = {},
                         std::string_view id = {}) {
    // Each row carries "CmdOrCtrl+K", but no expected look contains K, which proves that the
    // shortcut of a standard item does not come from its row.
    return MenuAction{.id = id, .label = label, .shortcut = "CmdOrCtrl+K", .place = MenuPlace::App,
                      .standard = standard};
  };
  // Ctrl is the default modifier; Full Screen passes 0 because its F11 stands alone.
  const auto key = [](unsigned value, unsigned modifiers = kCtrl) {
    return Accelerator{.key = value, .modifiers = modifiers};
  };
  // The two optional keys are separate slots: Quit, Close Window and Full Screen fill the first,
  // while Undo, Redo and Select All fill the second. A key in the wrong slot fails the comparison.
  const struct {
    MenuAction action;
    std::optional<StandardLook> look;
  } cases[] = {
      {action(About), StandardLook{"About Zelko", std::nullopt, std::nullopt}},
      {action(Quit), StandardLook{"Quit", key(GDK_KEY_q), std::nullopt}},
      {action(CloseWindow), StandardLook{"Close Window", key(GDK_KEY_w), std::nullopt}},
      {action(Undo), StandardLook{"Undo", std::nullopt, key(GDK_KEY_z)}},
      {action(Redo), StandardLook{"Redo", std::nullopt, key(GDK_KEY_z, kCtrl | GDK_SHIFT_MASK)}},
      {action(SelectAll), StandardLook{"Select All", std::nullopt, key(GDK_KEY_a)}},
      {action(FullScreen), StandardLook{"Full Screen", key(GDK_KEY_F11, 0), std::nullopt}},
      {action(Maximize, "Zoom"), StandardLook{"Zoom", std::nullopt, std::nullopt}},
      {action(None, "Settings", "settings"), std::nullopt},
      {action(Separator), std::nullopt},
      {action(Services), std::nullopt},
      {action(BringAllToFront), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.action.standard));
    // The second argument ends up in the About label, giving "About Zelko", whereas "Zoom" shows
    // that a label in the row wins over the standard one.
    EXPECT_EQ(standard_look(c.action, "Zelko"), c.look);
  }
}

}  // namespace
}  // namespace zelko::platform::gtk
