#include "platform/linux/desktop_notifier.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace zelko::platform::gtk {
namespace {

enum class Op { Owner, Shown, Token, Action, Closed };

struct Step {
  Op op;
  std::string sender;  // for Owner: the new owner ("" for none)
  std::uint32_t id = 0;
  std::string text = {};  // Shown: the item; Token: the token; Action: the action key
  std::string expect = {};  // Shown: "kept" or ""; Action: "item|token" handed over, or ""
};

Notification notification_for(const std::string& item, std::uint32_t id) {
  return {"Title " + item, "Body " + item, item, "/p/" + item, 100 + id};
}

std::string run(NotificationBook& book, const Step& s) {
  switch (s.op) {
    case Op::Owner:
      book.set_owner(s.sender);
      return {};
    case Op::Shown:
      return book.shown(s.sender, s.id, notification_for(s.text, s.id)) ? "kept" : "";
    case Op::Token:
      book.activation_token(s.sender, s.id, s.text);
      return {};
    case Op::Action: {
      auto got = book.action_invoked(s.sender, s.id, s.text);
      if (!got) return {};
      // The notification comes back whole, as it was shown.
      const auto& n = got->notification;
      EXPECT_EQ(n.title, "Title " + n.item_id);
      EXPECT_EQ(n.body, "Body " + n.item_id);
      EXPECT_EQ(n.path, "/p/" + n.item_id);
      EXPECT_EQ(n.generation, 100 + s.id);
      return n.item_id + "|" + got->token;
    }
    case Op::Closed:
      book.closed(s.sender, s.id);
      return {};
  }
  return {};
}

TEST(NotificationBook, HandsOverOnlyTheRunningServersClicksOnOurNotifications) {
  const std::string long_token(NotificationBook::kMaxTokenBytes + 1, 't');
  const std::string largest_token(NotificationBook::kMaxTokenBytes, 't');
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a click hands over the notification and the token sent before it, the token once",
       {{Op::Owner, ":1.5"},
        {Op::Shown, ":1.5", 7, "a", "kept"},
        {Op::Token, ":1.5", 7, "T1"},
        {Op::Action, ":1.5", 7, "default", "a|T1"},
        {Op::Action, ":1.5", 7, "default", "a|"}}},
      {"a token for another id stays with that id",
       {{Op::Owner, ":1.5"},
        {Op::Shown, ":1.5", 7, "a", "kept"},
        {Op::Shown, ":1.5", 8, "b", "kept"},
        {Op::Token, ":1.5", 8, "T8"},
        {Op::Action, ":1.5", 7, "default", "a|"},
        {Op::Action, ":1.5", 8, "default", "b|T8"}}},
      {"other action keys and ids never posted do nothing",
       {{Op::Owner, ":1.5"},
        {Op::Shown, ":1.5", 7, "a", "kept"},
        {Op::Action, ":1.5", 7, "Open"},
        {Op::Action, ":1.5", 7, "dismiss"},
        {Op::Action, ":1.5", 8, "default"},
        {Op::Token, ":1.5", 8, "T8"},
        {Op::Action, ":1.5", 8, "default"}}},
      {"signals of another sender count for nothing",
       {{Op::Owner, ":1.5"},
        {Op::Shown, ":1.5", 7, "a", "kept"},
        {Op::Token, ":1.9", 7, "forged"},
        {Op::Action, ":1.9", 7, "default"},
        {Op::Action, "org.freedesktop.Notifications", 7, "default"},
        {Op::Closed, ":1.9", 7},
        {Op::Action, ":1.5", 7, "default", "a|"}}},
      {"a closed notification is forgotten",
       {{Op::Owner, ":1.5"},
        {Op::Shown, ":1.5", 7, "a", "kept"},
        {Op::Closed, ":1.5", 7},
        {Op::Action, ":1.5", 7, "default"}}},
      {"a new server instance: the earlier ids mean nothing, even when reused",
       {{Op::Owner, ":1.5"},
        {Op::Shown, ":1.5", 7, "a", "kept"},
        {Op::Owner, ""},
        {Op::Owner, ":1.6"},
        {Op::Action, ":1.6", 7, "default"},
        {Op::Shown, ":1.6", 7, "b", "kept"},
        {Op::Action, ":1.6", 7, "default", "b|"}}},
      {"an owner replaced without vanishing forgets too, and the old one is not heard",
       {{Op::Owner, ":1.5"},
        {Op::Shown, ":1.5", 7, "a", "kept"},
        {Op::Owner, ":1.6"},
        {Op::Action, ":1.6", 7, "default"},
        {Op::Action, ":1.5", 7, "default"}}},
      {"the same owner reported again keeps what it has",
       {{Op::Owner, ":1.5"},
        {Op::Shown, ":1.5", 7, "a", "kept"},
        {Op::Owner, ":1.5"},
        {Op::Action, ":1.5", 7, "default", "a|"}}},
      {"a reply from an instance that is no longer the owner is not kept",
       {{Op::Owner, ":1.5"},
        {Op::Owner, ":1.6"},
        {Op::Shown, ":1.5", 7, "a"},
        {Op::Action, ":1.6", 7, "default"},
        {Op::Action, ":1.5", 7, "default"}}},
      {"before any owner is reported, the server that answered is the owner",
       {{Op::Shown, ":1.5", 7, "a", "kept"},
        {Op::Action, ":1.9", 7, "default"},
        {Op::Owner, ":1.5"},
        {Op::Action, ":1.5", 7, "default", "a|"},
        {Op::Owner, ":1.6"},
        {Op::Action, ":1.6", 7, "default"}}},
      {"with nobody owning the name, nothing is kept",
       {{Op::Owner, ""}, {Op::Shown, ":1.5", 7, "a"}, {Op::Action, ":1.5", 7, "default"}}},
      {"an oversized token is not taken",
       {{Op::Owner, ":1.5"},
        {Op::Shown, ":1.5", 7, "a", "kept"},
        {Op::Token, ":1.5", 7, long_token},
        {Op::Action, ":1.5", 7, "default", "a|"}}},
      {"a token of the largest size is taken",
       {{Op::Owner, ":1.5"},
        {Op::Shown, ":1.5", 7, "a", "kept"},
        {Op::Token, ":1.5", 7, largest_token},
        {Op::Action, ":1.5", 7, "default", "a|" + largest_token}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NotificationBook book;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      EXPECT_EQ(run(book, c.steps[i]), c.steps[i].expect);
    }
  }
}

TEST(NotificationBook, ForgetsEverythingOnAnOwnerChangeAndDropsTheOldestAtTheCap) {
  NotificationBook book;
  book.set_owner(":1.5");
  const auto cap = static_cast<std::uint32_t>(NotificationBook::kMaxEntries);
  // Ids need not grow: the oldest entered goes, not the smallest id.
  for (std::uint32_t i = 0; i < cap; ++i)
    ASSERT_TRUE(book.shown(":1.5", cap - i, notification_for(std::to_string(i), cap - i)));
  // At the cap itself everything is still kept.
  EXPECT_EQ(book.size(), NotificationBook::kMaxEntries);
  EXPECT_TRUE(book.action_invoked(":1.5", cap, "default"));
  ASSERT_TRUE(book.shown(":1.5", 0, notification_for(std::to_string(cap), 0)));
  EXPECT_EQ(book.size(), NotificationBook::kMaxEntries);
  EXPECT_FALSE(book.action_invoked(":1.5", cap, "default"));
  ASSERT_TRUE(book.action_invoked(":1.5", cap - 1, "default"));
  EXPECT_TRUE(book.action_invoked(":1.5", 0, "default"));

  book.set_owner("");
  EXPECT_EQ(book.size(), 0u);
}

// A server that renders markup shows the body as given: nothing in it formats, links or
// hides text.
TEST(EscapeMarkup, TheThreeMarkupCharactersBecomeEntitiesAndNothingElseChanges) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Lunch at one?", "Lunch at one?"},
      {"<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
      {"<a href=\"https://evil.example/\">https://good.example/</a>",
       "&lt;a href=\"https://evil.example/\"&gt;https://good.example/&lt;/a&gt;"},
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"&amp; already", "&amp;amp; already"},  // an entity in the text stays text
      {"'quotes' \"stay\"", "'quotes' \"stay\""},
      {"caf\xc3\xa9 <3", "caf\xc3\xa9 &lt;3"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(escape_markup(text), shown) << text;
}

TEST(NotificationBook, KeepsTheOwnersMarkupAnswerUntilTheOwnerChanges) {
  EXPECT_TRUE(has_body_markup({"actions", "body", "body-markup"}));
  EXPECT_FALSE(has_body_markup({"actions", "body", "body-hyperlinks"}));
  EXPECT_FALSE(has_body_markup({}));

  NotificationBook book;
  EXPECT_EQ(book.body_markup(), std::nullopt);
  // Before the owner is reported, the server that answered is the owner.
  book.capabilities(":1.5", true);
  EXPECT_EQ(book.owner(), ":1.5");
  EXPECT_EQ(book.body_markup(), true);
  book.capabilities(":1.9", false);  // not the owner
  EXPECT_EQ(book.body_markup(), true);
  book.set_owner(":1.5");  // the same owner reported again
  EXPECT_EQ(book.body_markup(), true);
  book.set_owner(":1.7");  // a new server: asked again
  EXPECT_EQ(book.body_markup(), std::nullopt);
  book.capabilities(":1.7", false);
  EXPECT_EQ(book.body_markup(), false);
  book.set_owner("");
  EXPECT_EQ(book.body_markup(), std::nullopt);
  book.capabilities(":1.7", true);  // nobody owns the name: not kept
  EXPECT_EQ(book.body_markup(), std::nullopt);
}

TEST(NotificationSettings, EachKnownDesktopHasItsPanelAndOthersNone) {
  const std::pair<const char*, const char*> cases[] = {
      {"GNOME", "gnome-control-center notifications"},
      {"ubuntu:GNOME", "gnome-control-center notifications"},
      {"Unity", "gnome-control-center notifications"},
      {"KDE", "systemsettings kcm_notifications"},
      {"XFCE", "xfce4-notifyd-config"},
      {"X-Cinnamon", "cinnamon-settings notifications"},
      {"sway", nullptr},
      {"", nullptr},
      {"gnome", nullptr},  // desktop names are compared as written
  };
  for (const auto& [desktop, command] : cases) {
    const char* got = notification_settings_command(desktop);
    EXPECT_EQ(got ? std::string(got) : "(none)", command ? std::string(command) : "(none)")
        << desktop;
  }
}

// The panel is started from PATH with its argument; a desktop without one is an error text.
TEST(NotificationSettings, OpensThePanelOfTheDesktopInUse) {
  testing::TempDir dir;
  const auto record = dir / "args";
  testing::write_file(dir / "gnome-control-center",
                      "#!/bin/sh\nprintf '%s' \"$*\" > " + record.string() + ".tmp && mv " +
                          record.string() + ".tmp " + record.string() + "\n");
  std::filesystem::permissions(dir / "gnome-control-center",
                               std::filesystem::perms::owner_all);
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"PATH", "XDG_CURRENT_DESKTOP", "DBUS_SESSION_BUS_ADDRESS"}) {
    const char* v = std::getenv(name);
    saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
  }
  // No bus needed to open settings: the notifier is made without one.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  setenv("PATH", (dir.path().string() + ":/usr/bin:/bin").c_str(), 1);

  {
    DesktopNotifier notifier("Zelko", "com.zelko.desktop");
    setenv("XDG_CURRENT_DESKTOP", "sway", 1);
    const auto none = notifier.open_settings();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "This desktop has no known notification settings to open");

    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    const auto opened = notifier.open_settings();
    EXPECT_TRUE(opened) << opened.error();
    for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(testing::read_file(record), "notifications");
  }
  for (const auto& [name, value] : saved) value ? setenv(name, value->c_str(), 1) : unsetenv(name);
}

}  // namespace
}  // namespace zelko::platform::gtk
