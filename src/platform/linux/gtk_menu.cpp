/*
 * Turns a list of menu actions into one immutable model, then gives each GTK window its own copy
 * of the widgets and accelerators that point into it. set_menu_bar filters the actions per
 * submenu, resolves labels and shortcuts and freezes the model; attach then runs for the windows
 * that exist and for those built later. A click and a shortcut both end in activate, which runs a
 * standard item's handler or reports a custom item's id. The handlers hold raw pointers to model
 * rows and to per-window bindings, so the model must not change once a window has it.
 */
#include "platform/linux/gtk_menu.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "platform/linux/glib_util.hpp"
#include "platform/linux/gtk_host.hpp"
#include "platform/linux/gtk_host_internal.hpp"

namespace zelko::platform::gtk {
namespace {

// Sizes are compared first, so the prefix comparison covers both words whole and needs no
// terminating NUL. The ASCII comparison does not depend on the locale.
bool same_word(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// An empty word matches nothing, so "Ctrl++A" is refused at the gap between its two plus signs.
std::optional<unsigned> modifier(std::string_view word) {
  for (auto name : {"CmdOrCtrl", "CommandOrControl", "Ctrl", "Control"})
    if (same_word(word, name)) return GDK_CONTROL_MASK;
  if (same_word(word, "Shift")) return GDK_SHIFT_MASK;
  if (same_word(word, "Alt")) return GDK_MOD1_MASK;
  if (same_word(word, "Super")) return GDK_SUPER_MASK;
  return std::nullopt;
}

std::optional<unsigned> key_value(std::string_view word) {
  // A space and bytes outside ASCII fail this range, so the space bar needs its name. "N" and "n"
  // both give the lower-case key: Shift counts only when it is written as a modifier.
  if (word.size() == 1 && word[0] > 0x20 && word[0] < 0x7f)
    return gdk_keyval_to_lower(gdk_unicode_to_keyval(static_cast<guint32>(word[0])));
  if (word.size() >= 2 && (word[0] == 'F' || word[0] == 'f')) {
    unsigned n = 0;
    for (char c : word.substr(1)) {
      // Tested before the multiplication, so n stays at 249 or below however many digits follow.
      // "F250" stops at its last digit, where n is already 25.
      if (c < '0' || c > '9' || n > 24) return std::nullopt;
      n = n * 10 + unsigned(c - '0');
    }
    // GDK numbers the function keys in sequence, so "F5" gives GDK_KEY_F1 + 4. "F0" and "F25" pass
    // the loop and are refused here.
    if (n >= 1 && n <= 24) return GDK_KEY_F1 + n - 1;
    return std::nullopt;
  }
  static constexpr std::array<std::pair<std::string_view, unsigned>, 18> kNamed{{
      {"Plus", GDK_KEY_plus},       {"Space", GDK_KEY_space},       {"Tab", GDK_KEY_Tab},
      {"Backspace", GDK_KEY_BackSpace}, {"Delete", GDK_KEY_Delete}, {"Insert", GDK_KEY_Insert},
      {"Enter", GDK_KEY_Return},    {"Return", GDK_KEY_Return},     {"Escape", GDK_KEY_Escape},
      {"Esc", GDK_KEY_Escape},      {"Up", GDK_KEY_Up},             {"Down", GDK_KEY_Down},
      {"Left", GDK_KEY_Left},       {"Right", GDK_KEY_Right},       {"Home", GDK_KEY_Home},
      {"End", GDK_KEY_End},         {"PageUp", GDK_KEY_Page_Up},    {"PageDown", GDK_KEY_Page_Down},
  }};
  for (const auto& [name, value] : kNamed)
    if (same_word(word, name)) return value;
  return std::nullopt;
}

struct WindowMenu;
using StandardHandler = void (*)(WindowMenu&);

// What the menu shows and does, shared by every window's copy of it.
struct Row {
  std::string id;
  std::string label;
  StandardAction standard = StandardAction::None;
  std::optional<Accelerator> bound;  // installed on the window
  std::optional<Accelerator> shown;  // only written beside the label
  StandardHandler run = nullptr;     // a standard item's own action; custom ones are reported
};

struct Submenu {
  std::string title;
  // Bindings keep pointers to these rows, so the vector must not grow or be reordered after
  // attach.
  std::vector<Row> rows;
};

// Filled by set_menu_bar, then shared as const by the windows and by the hook for later ones; it
// is freed with the last of them.
struct Model {
  GtkHost* host = nullptr;
  MenuHandler on_select;
  std::vector<Submenu> submenus;
  std::string product_name;
  std::string version;
  // Null when there are no icon bytes or they could not be decoded.
  GObjectPtr<GdkPixbuf> logo;
};

// One window's menu: lives as the window's data, so as long as its widgets and accelerators.
struct WindowMenu {
  struct Binding {
    WindowMenu* menu;
    // Points into the model, which the menu's own shared_ptr keeps alive.
    const Row* row;
  };
  std::shared_ptr<const Model> model;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* about = nullptr;  // cleared by GTK when the dialog goes
  std::deque<Binding> bindings;  // stable addresses for the signal handlers

  // A dialog that outlives this object would otherwise have GTK write null into freed memory. When
  // `about` is already null, the weak pointer has fired and there is nothing to remove.
  ~WindowMenu() {
    if (about) g_object_remove_weak_pointer(G_OBJECT(about), reinterpret_cast<gpointer*>(&about));
  }
};

constexpr std::optional<Accelerator> accel(unsigned key, unsigned modifiers = GDK_CONTROL_MASK) {
  return Accelerator{.key = key, .modifiers = modifiers};
}

// Without a web view the command is dropped.
void editing_command(WindowMenu& menu, const char* command) {
  if (menu.view) webkit_web_view_execute_editing_command(menu.view, command);
}

// Keeps at most one dialog per window: asking again brings the open one forward instead of
// building a second.
void show_about(WindowMenu& menu) {
  if (menu.about) {
    gtk_window_present(GTK_WINDOW(menu.about));
    return;
  }
  const Model& model = *menu.model;
  GtkWidget* dialog = gtk_about_dialog_new();
  auto* about = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(about, model.product_name.c_str());
  gtk_about_dialog_set_version(about, model.version.c_str());
  if (model.logo) gtk_about_dialog_set_logo(about, model.logo.get());
  gtk_window_set_transient_for(GTK_WINDOW(dialog), menu.window);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  // Any response destroys the dialog, and the weak pointer then sets `about` back to null, so the
  // next request builds a new one.
  menu.about = dialog;
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&menu.about));
  gtk_window_present(GTK_WINDOW(dialog));
}

// A window that is not yet realized has no GDK window and counts as having none of the states.
bool window_state_has(GtkWindow* window, GdkWindowState state) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  return native && (gdk_window_get_state(native) & state) != 0;
}

// The standard items Linux has, one row each: the label unless the table relabels it, the
// shortcut, and what the item does. The others (Services, Hide, ...) are left out of the menu.
struct StandardItem {
  StandardAction action;
  std::string_view label;            // About's is followed by the product's name
  std::optional<Accelerator> bound;  // installed on the window
  std::optional<Accelerator> shown;  // the web view binds it itself: only shown
  StandardHandler run;
};

constexpr auto kNoKey = std::nullopt;
// The lambdas capture nothing, so each converts to a plain StandardHandler; what they need reaches
// them through the WindowMenu argument.
constexpr StandardItem kStandardItems[] = {
    {StandardAction::About, "About", kNoKey, kNoKey, show_about},
    {StandardAction::Quit, "Quit", accel(GDK_KEY_q), kNoKey,
     [](WindowMenu& menu) { menu.model->host->exit(0); }},
    // A request, as the window's close button makes: the application may keep it.
    {StandardAction::CloseWindow, "Close Window", accel(GDK_KEY_w), kNoKey,
     [](WindowMenu& menu) { gtk_window_close(menu.window); }},
    {StandardAction::Undo, "Undo", kNoKey, accel(GDK_KEY_z),
     [](WindowMenu& menu) { editing_command(menu, WEBKIT_EDITING_COMMAND_UNDO); }},
    {StandardAction::Redo, "Redo", kNoKey, accel(GDK_KEY_z, GDK_CONTROL_MASK | GDK_SHIFT_MASK),
     [](WindowMenu& menu) { editing_command(menu, WEBKIT_EDITING_COMMAND_REDO); }},
    {StandardAction::Cut, "Cut", kNoKey, accel(GDK_KEY_x),
     [](WindowMenu& menu) { editing_command(menu, WEBKIT_EDITING_COMMAND_CUT); }},
    {StandardAction::Copy, "Copy", kNoKey, accel(GDK_KEY_c),
     [](WindowMenu& menu) { editing_command(menu, WEBKIT_EDITING_COMMAND_COPY); }},
    {StandardAction::Paste, "Paste", kNoKey, accel(GDK_KEY_v),
     [](WindowMenu& menu) { editing_command(menu, WEBKIT_EDITING_COMMAND_PASTE); }},
    {StandardAction::SelectAll, "Select All", kNoKey, accel(GDK_KEY_a),
     [](WindowMenu& menu) { editing_command(menu, WEBKIT_EDITING_COMMAND_SELECT_ALL); }},
    {StandardAction::FullScreen, "Full Screen", accel(GDK_KEY_F11, 0), kNoKey,
     [](WindowMenu& menu) {
       // The state is read from GDK at each activation rather than remembered here, so the toggle
       // also follows changes made through the window manager.
       if (window_state_has(menu.window, GDK_WINDOW_STATE_FULLSCREEN))
         gtk_window_unfullscreen(menu.window);
       else
         gtk_window_fullscreen(menu.window);
     }},
    {StandardAction::Minimize, "Minimize", kNoKey, kNoKey,
     [](WindowMenu& menu) { gtk_window_iconify(menu.window); }},
    {StandardAction::Maximize, "Maximize", kNoKey, kNoKey,
     [](WindowMenu& menu) {
       if (gtk_window_is_maximized(menu.window))
         gtk_window_unmaximize(menu.window);
       else
         gtk_window_maximize(menu.window);
     }},
};

// Null for None and Separator as well as for actions without a Linux form, since the table has no
// row for them. The pointer is into a static table and stays valid.
const StandardItem* standard_item(StandardAction action) {
  const auto it = std::ranges::find(kStandardItems, action, &StandardItem::action);
  return it == std::ranges::end(kStandardItems) ? nullptr : &*it;
}

// The one place where menu clicks and shortcuts meet. A row with no handler is a custom one and
// goes to on_select by its id; with an empty on_select nothing happens.
void activate(WindowMenu& menu, const Row& row) {
  if (row.run)
    row.run(menu);
  else if (menu.model->on_select)
    menu.model->on_select(row.id);
}

// An exception from a handler ends the program at noexcept instead of unwinding through GTK's C
// frames.
void on_item_activate(GtkMenuItem*, gpointer data) noexcept {
  auto* binding = static_cast<WindowMenu::Binding*>(data);
  activate(*binding->menu, *binding->row);
}

gboolean on_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) noexcept {
  auto* binding = static_cast<WindowMenu::Binding*>(data);
  activate(*binding->menu, *binding->row);
  // TRUE tells GTK the key was handled, so it does not travel on to the page.
  return TRUE;
}

gboolean on_menu_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer button) noexcept {
  // A menu button is a toggle button, and making it active pops its menu up.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
  return TRUE;
}

GtkWidget* build_menu(WindowMenu& menu) {
  GtkWidget* top = gtk_menu_new();
  for (const Submenu& submenu : menu.model->submenus) {
    GtkWidget* title = gtk_menu_item_new_with_label(submenu.title.c_str());
    GtkWidget* items = gtk_menu_new();
    for (const Row& row : submenu.rows) {
      // Separators leave the loop before a binding is made, so activate is never called for one.
      if (row.standard == StandardAction::Separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(items), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* item = gtk_menu_item_new_with_label(row.label.c_str());
      // This only draws the shortcut beside the label. A bound key takes effect through
      // install_accelerators, a shown one through the web view.
      if (const auto& shortcut = row.bound ? row.bound : row.shown)
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))),
                                  shortcut->key, GdkModifierType(shortcut->modifiers));
      // A row with a bound shortcut gets two bindings, one here and one in install_accelerators,
      // both naming the same row.
      auto& binding = menu.bindings.emplace_back(WindowMenu::Binding{&menu, &row});
      g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), &binding);
      gtk_menu_shell_append(GTK_MENU_SHELL(items), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(top), title);
  }
  gtk_widget_show_all(top);
  return top;
}

void install_accelerators(WindowMenu& menu) {
  GtkAccelGroup* group = gtk_accel_group_new();
  for (const Submenu& submenu : menu.model->submenus) {
    for (const Row& row : submenu.rows) {
      // A row that is only `shown` gets no accelerator, so its key passes through to the web view.
      if (!row.bound) continue;
      auto& binding = menu.bindings.emplace_back(WindowMenu::Binding{&menu, &row});
      // The closure gets no destroy function because the binding belongs to the WindowMenu's
      // deque, not to the closure.
      gtk_accel_group_connect(group, row.bound->key, GdkModifierType(row.bound->modifiers),
                              GTK_ACCEL_VISIBLE,
                              g_cclosure_new(G_CALLBACK(on_accelerator), &binding, nullptr));
    }
  }
  // The window's accelerators run before its focused widget, the web view, gets the key.
  gtk_window_add_accel_group(menu.window, group);
  // The window took its own reference when the group was added, so this drops only the creator's.
  g_object_unref(group);
}

void attach(const std::shared_ptr<const Model>& model, GtkHostWindow& window) {
  GtkWindow* gtk_window = window.gtk_window();
  // A window keeps the first menu it was given: the data key marks it as done, and a later attach
  // leaves it as it is.
  if (!gtk_window || g_object_get_data(G_OBJECT(gtk_window), "zelko-menu")) return;
  auto* menu = new WindowMenu{.model = model, .window = gtk_window, .view = window.view(),
                              .about = nullptr, .bindings = {}};
  // From here the window owns the menu and deletes it through this callback when its data is
  // cleared.
  g_object_set_data_full(G_OBJECT(gtk_window), "zelko-menu", menu,
                         [](gpointer data) { delete static_cast<WindowMenu*>(data); });
  install_accelerators(*menu);
  // Only the product window has a title bar over its page; the fallback shell's plain one
  // keeps the desktop's look, and the shortcuts work there all the same.
  GtkHeaderBar* title_bar = window.overlay_title_bar();
  if (!title_bar) return;
  GtkWidget* button = gtk_menu_button_new();
  // The items' bindings join those of the accelerators in the same deque, so the menu must already
  // have its final address.
  gtk_menu_button_set_popup(GTK_MENU_BUTTON(button), build_menu(*menu));
  gtk_button_set_image(GTK_BUTTON(button),
                       gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
  gtk_widget_set_tooltip_text(button, "Main Menu");
  // An icon-only button: screen readers need its name said.
  atk_object_set_name(gtk_widget_get_accessible(button), "Main Menu");
  // Never the window's first focus: the keyboard belongs to the page.
  gtk_widget_set_can_focus(button, FALSE);
  gtk_header_bar_pack_end(title_bar, button);
  gtk_widget_show_all(button);
  // F10 opens the menu, as it opens a menu bar elsewhere on the desktop; opened from the
  // keyboard, its first item is selected, and the arrows and Enter work in it.
  GtkAccelGroup* group = gtk_accel_group_new();
  // The closure is tied to the button: once the button is gone it is invalidated, and F10 cannot
  // reach a dead widget.
  gtk_accel_group_connect(group, GDK_KEY_F10, GdkModifierType(0), GTK_ACCEL_VISIBLE,
                          g_cclosure_new_object(G_CALLBACK(on_menu_key), G_OBJECT(button)));
  gtk_window_add_accel_group(gtk_window, group);
  g_object_unref(group);
}

// Tray has no title because it is not a submenu of the bar; set_menu_bar does not ask for it.
std::string_view title_of(MenuPlace place) {
  switch (place) {
    case MenuPlace::App:
      return "Zelko";
    case MenuPlace::File:
      return "File";
    case MenuPlace::Edit:
      return "Edit";
    case MenuPlace::View:
      return "View";
    case MenuPlace::Window:
      return "Window";
    case MenuPlace::Tray:
      break;
  }
  return {};
}

// None marks a custom item, which can be shown anywhere, and separators need no table row, so both
// pass without a lookup.
bool has_linux_form(StandardAction action) {
  return action == StandardAction::None || action == StandardAction::Separator ||
         standard_item(action) != nullptr;
}

}  // namespace

std::optional<StandardLook> standard_look(const MenuAction& action,
                                          std::string_view product_name) {
  const StandardItem* item = standard_item(action.standard);
  if (!item) return std::nullopt;
  StandardLook look{.label = std::string(action.label), .bound = item->bound, .shown = item->shown};
  // A label given by the action is used as it stands, even for About. With an empty one and the
  // product name "Demo", About becomes "About Demo".
  if (look.label.empty()) {
    look.label = std::string(item->label);
    if (item->action == StandardAction::About) look.label += " " + std::string(product_name);
  }
  return look;
}

// Reads modifiers up to the last word, which is the key. "CmdOrCtrl+Shift+N" splits at 9 and 15,
// adds Control, then Shift, and reads "N" from 16 as the key n. One unknown word refuses the whole
// text, and so do an empty text and "Ctrl+", whose key is empty.
std::optional<Accelerator> parse_shortcut(std::string_view text) {
  unsigned modifiers = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    // The last word is the key; a "+" that ends the text is the key itself ("Ctrl++").
    if (plus == std::string_view::npos || (plus == start && plus + 1 == text.size())) {
      const auto key = key_value(text.substr(start));
      // GTK has the last word on the combination: an arrow key with no modifier, for example, is
      // refused although its name is known.
      if (!key || !gtk_accelerator_valid(*key, GdkModifierType(modifiers))) return std::nullopt;
      return Accelerator{.key = *key, .modifiers = modifiers};
    }
    const auto mod = modifier(text.substr(start, plus - start));
    if (!mod) return std::nullopt;
    modifiers |= *mod;
    start = plus + 1;
  }
}

// Items without a Linux form go first, so separators left side by side by their removal merge.
// Separator, Copy, separator, Hide, separator, Paste, separator comes out as Copy, separator,
// Paste.
std::vector<MenuAction> linux_rows(std::span<const MenuAction> actions, MenuPlace place) {
  std::vector<MenuAction> rows;
  for (const MenuAction& action : actions) {
    if (action.place != place || !has_linux_form(action.standard)) continue;
    const bool separator = action.standard == StandardAction::Separator;
    if (separator && (rows.empty() || rows.back().standard == StandardAction::Separator))
      continue;
    rows.push_back(action);
  }
  // One removal is enough, because the loop never lets two separators stand together.
  if (!rows.empty() && rows.back().standard == StandardAction::Separator) rows.pop_back();
  return rows;
}

Status GtkMenuBar::set_menu_bar(std::span<const MenuAction> actions, MenuHandler on_select) {
  auto model = std::make_shared<Model>();
  const BuildConfig& config = host_.config();
  model->host = &host_;
  model->on_select = std::move(on_select);
  model->product_name = std::string(config.product_name);
  model->version = std::string(config.version);
  if (!config.icon_png.empty()) {
    // The stream reads the config's bytes in place and frees nothing, so they must stay put until
    // the logo is decoded below.
    const GObjectPtr<GInputStream> in(g_memory_input_stream_new_from_data(
        config.icon_png.data(), gssize(config.icon_png.size()), nullptr));
    // Scaled to fit 128 by 128 with its proportions kept. A failure is not reported: the logo
    // stays null and show_about skips it.
    model->logo.reset(gdk_pixbuf_new_from_stream_at_scale(in.get(), 128, 128, TRUE, nullptr,
                                                          nullptr));
  }
  // This list sets the order of the submenus in the menu.
  for (MenuPlace place : {MenuPlace::App, MenuPlace::File, MenuPlace::Edit, MenuPlace::View,
                          MenuPlace::Window}) {
    Submenu submenu{.title = std::string(title_of(place)), .rows = {}};
    for (const MenuAction& action : linux_rows(actions, place)) {
      // Only actions in the standard table yield a look, which is why standard_item can be
      // dereferenced below without a check. Separators and custom items fall through.
      if (auto look = standard_look(action, model->product_name)) {
        submenu.rows.push_back(Row{.id = {},
                                   .label = std::move(look->label),
                                   .standard = action.standard,
                                   .bound = look->bound,
                                   .shown = look->shown,
                                   .run = standard_item(action.standard)->run});
        continue;
      }
      if (action.standard == StandardAction::Separator) {
        submenu.rows.push_back(Row{.id = {},
                                   .label = {},
                                   .standard = StandardAction::Separator,
                                   .bound = std::nullopt,
                                   .shown = std::nullopt,
                                   .run = nullptr});
        continue;
      }
      // With no handler set, activate reports this row by its id. A shortcut that cannot be read
      // leaves `bound` empty, and the item still works from the menu.
      submenu.rows.push_back(Row{.id = std::string(action.id),
                                 .label = std::string(action.label),
                                 .standard = StandardAction::None,
                                 .bound = parse_shortcut(action.shortcut),
                                 .shown = std::nullopt,
                                 .run = nullptr});
    }
    // A place with no rows gets no submenu at all.
    if (!submenu.rows.empty()) model->submenus.push_back(std::move(submenu));
  }
  std::shared_ptr<const Model> shared = std::move(model);
  // The hook holds its own share of the model, so windows built long after this call still find
  // it. Windows already open are served by the loop after it.
  host_.on_window_built([shared](GtkHostWindow& window) { attach(shared, window); });
  for (const auto& window : host_.windows()) attach(shared, static_cast<GtkHostWindow&>(*window));
  return {};
}

}  // namespace zelko::platform::gtk
