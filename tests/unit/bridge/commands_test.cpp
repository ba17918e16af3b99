/*
 * Drives the bridge's calls against a fake app at two levels: dispatch, with arguments already
 * parsed, and on_page_call, with the raw message text and the strings sent beside it. The tests
 * that collect replies hand over a callback from Replies and read the answers only after the last
 * copy of it is destroyed, so a second reply is counted too, whichever thread gives it. Cases sit
 * in tables of input and expected outcome, where the order of the checks shows in which error
 * wins. Messages that change a window need it shown first.
 */
#include "bridge/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "bridge/args.hpp"
#include "fakes/test_app.hpp"
#include "windows/product_window.hpp"

namespace zelko::bridge {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::TestApp;

constexpr std::string_view kLocalPage = "zelko-asset://localhost/index.html";

// Reduces the result to a bool so that a test can assert it in one line. Tests that read the title
// through t.host.window("product") call this first, since they dereference what that returns.
bool show_product_window_for_test(TestApp& t) {
  return show_product_window(t.app, SettingsView::Closed).has_value();
}

// Collects the replies of one call. Tasks answer on a worker, so the count is read only
// once every copy of the reply callback is gone: no later reply is possible then.
template <typename R>
class Replies {
 public:
  // The callback to hand over; call once.
  std::function<void(R)> callback() {
    // A shared_ptr runs its deleter even when it holds a null pointer, so this one is only a
    // marker: the promise is fulfilled when the last owner goes. A second call of callback() would
    // make a second marker, and setting the promise twice throws inside a destructor, which ends
    // the process.
    auto released = std::shared_ptr<void>(nullptr, [this](void*) { released_.set_value(); });
    // The lambda carries the marker, so every copy of the std::function counts as an owner. It
    // also holds this, so the Replies object has to outlive the callback.
    return [this, released](R r) {
      std::lock_guard lock(mutex_);
      replies_.push_back(std::move(r));
    };
  }
  // Every reply given, after the callback was let go of (bounded, so a leak fails).
  std::vector<R> all() {
    // A promise gives out its future once, so all() can be called once per object. EXPECT is used
    // because the fatal ASSERT macros need a function returning void.
    EXPECT_EQ(released_.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the reply callback is still held";
    // Still needed after the wait: if that timed out, a worker may be adding a reply at this
    // moment.
    std::lock_guard lock(mutex_);
    return replies_;
  }

 private:
  std::mutex mutex_;
  std::vector<R> replies_;
  std::promise<void> released_;
};

// Dispatches one call and returns its one reply.
Reply call(TestApp& t, std::string command, json args = json::object(),
           std::string label = "product", std::string page = std::string(kLocalPage)) {
  // One collector per call, because its promise can be fulfilled only once.
  Replies<Reply> replies;
  // The callback is passed as a temporary, so this function keeps no copy of its own; one kept
  // here would hold the marker and make all() wait its full ten seconds.
  dispatch(t.app, {std::move(command), std::move(args), std::move(label), std::move(page)},
           replies.callback());
  auto all = replies.all();
  EXPECT_EQ(all.size(), 1u);
  // The failure is already recorded by the line above; returning here avoids calling front() on an
  // empty vector, which is undefined.
  if (all.empty()) return Reply{};
  return std::move(all.front());
}

// The vectors are compared element by element, so the order within the table counts as well:
// moving check_for_updates ahead of install_update fails here. The other 14 entries have their
// number checked, but not their mode.
TEST(CommandTable, HoldsTheEighteenNamesWithTheirModes) {
  std::vector<std::string_view> tasks, later;
  for (const auto& c : command_table()) {
    if (c.mode == Mode::Task) tasks.push_back(c.name);
    if (c.mode == Mode::Later) later.push_back(c.name);
  }
  EXPECT_EQ(command_table().size(), 18u);
  EXPECT_EQ(tasks, (std::vector<std::string_view>{"install_update", "check_for_updates"}));
  EXPECT_EQ(later, (std::vector<std::string_view>{"api_request", "open_passkey_handoff"}));
  for (auto name : command_names()) EXPECT_NE(find_command(name), nullptr) << name;
}

// The grants name commands through the configuration's list: it and the table are one
// list of names, and every command permission a grant gives belongs to a command.
TEST(CommandTable, NamesMatchTheGrantEntriesOneToOne) {
  const auto config = make_build_config({}, {});
  for (const auto& c : command_table()) {
    // Exactly one rather than at least one: a name entered twice in the table counts 2 and fails.
    EXPECT_EQ(std::ranges::count(command_table(), c.name, &Command::name), 1) << c.name;
    EXPECT_EQ(std::ranges::count(config.command_permissions, c.name, &CommandPermission::command), 1)
        << c.name;
  }
  // The reverse direction. The loop above finds a permission for each command; this one finds a
  // command for each permission, so neither list can hold a name the other lacks.
  for (const auto& p : config.command_permissions) EXPECT_NE(find_command(p.command), nullptr) << p.command;
  for (const auto& grant : config.grants) {
    for (auto permission : grant.permissions) {
      // These permissions cover host operations such as set_title, which are not entries of the
      // command table.
      if (permission.starts_with("host:")) continue;
      // Looked up by the allow name alone, so a grant that listed a deny permission would find no
      // entry and fail.
      const auto entry = std::ranges::find(config.command_permissions, permission, &CommandPermission::allow);
      // The comparison with end() has to come first: && then skips the dereference when nothing
      // was found.
      EXPECT_TRUE(entry != config.command_permissions.end() && find_command(entry->command))
          << grant.name << ": " << permission;
    }
  }
}

TEST(Dispatch, NamesAreMatchedExactly) {
  TestApp t;
  // Near misses of a real name: another case, a trailing space, an extra letter, and no name at
  // all. Trimming or folding the case in the lookup would let some of them through.
  for (std::string name : {"Get_release_info", "get_release_info ", "get_release_infox", "", "GET_RELEASE_INFO"}) {
    const auto r = call(t, name);
    ASSERT_FALSE(r) << name;
    // The name is repeated as given. For the empty one the expected text therefore has two spaces
    // in a row: "The command  does not exist".
    EXPECT_EQ(r.error(), "The command " + name + " does not exist");
  }
}

TEST(Dispatch, ReleaseInfoAndRealtimeAddress) {
  TestApp t;
  const auto info = call(t, "get_release_info");
  ASSERT_TRUE(info);
  // Compared as text, so the order of the keys is fixed too, not just their values.
  EXPECT_EQ(info->dump(), R"({"currentVersion":"0.2.16","channel":"production","updaterConfigured":true})");
  const auto realtime = call(t, "realtime_url");
  ASSERT_TRUE(realtime);
  // Only the start and the end are compared, which leaves the port between them open.
  EXPECT_TRUE(realtime->get<std::string>().starts_with("ws://127.0.0.1:")) << realtime->dump();
  EXPECT_TRUE(realtime->get<std::string>().ends_with("/realtime"));
}

// Each case names a command, a window label and a page address, and says whether the grants let
// the three through together. Addresses that merely resemble a granted one, by a longer host,
// another port or another scheme, have to be refused.
TEST(Dispatch, AccessGrantsAreCheckedBeforeTheTable) {
  struct Case {
    std::string command, label, page;
    bool allowed;
  };
  // Copied into a string of its own, as the temporary TestApp is gone at the end of this
  // statement.
  const std::string web_app = std::string(TestApp().config.web_app_origin) + "/inbox";
  const Case cases[] = {
      {"get_release_info", "product", std::string(kLocalPage), true},
      {"get_release_info", "product", web_app, true},
      {"get_release_info", "product", "https://elsewhere.example/", false},
      {"get_release_info", "shell", "zelko-asset://localhost/shell.html", false},
      {"api_request", "shell", "zelko-asset://localhost/shell.html", false},
      {"prepare_passkey_handoff", "product", web_app, false},
      {"prepare_passkey_handoff", "product", std::string(kLocalPage), true},
      {"get_release_info", "product", "zelko-asset://elsewhere/index.html", false},
      {"get_release_info", "product", "zelko-asset://localhost.evil.test/index.html", false},
      // A web address on the asset name is a loopback server, not the embedded pages.
      {"get_release_info", "product", "http://zelko-asset.localhost/index.html", false},
      {"api_request", "product", "https://zelko-asset.localhost:8443/index.html", false},
      {"get_release_info", "product", "http://x.zelko-asset.localhost/index.html", false},
      {"get_release_info", "product", std::string(TestApp().config.web_app_origin) + ".evil.test/", false},
      {"get_release_info", "product", std::string(TestApp().config.web_app_origin) + ":8443/", false},
  };
  for (const auto& c : cases) {
    // A new app for each case, so nothing an allowed call leaves behind can affect the next one.
    TestApp t;
    // The same arguments go to all commands. The purpose is there for prepare_passkey_handoff,
    // which would otherwise fail on decoding.
    const auto r = call(t, c.command, {{"purpose", "sign-in"}}, c.label, c.page);
    // Only an error containing "not allowed" counts as a refusal by the grants. An allowed call
    // may still fail for a reason of its own, and the case passes all the same.
    const bool refused = !r && r.error().find("not allowed") != std::string::npos;
    EXPECT_EQ(refused, !c.allowed) << c.command << " " << c.label << " " << c.page;
  }
}

TEST(Dispatch, ArgumentsAreDecodedInOrderWithErrorsNamingKeyAndCommand) {
  struct Case {
    std::string command;
    json args;
    // Searched for as a part of the error text, which is why the cases with arguments that are not
    // an object can put the opening of the message here instead of a key.
    std::string failing_key;  // empty: decoding passes
  };
  // Where two keys are wrong, the one decoded first is named: purpose 1 with continuation 5
  // reports purpose, while a good purpose with continuation 5 reports continuation. In the same
  // way expiresAt 1 alone reports the missing handoffId, and with handoffId present it reports
  // expiresAt.
  const Case cases[] = {
      {"acknowledge_native_navigation", {{"deliveryId", "1"}}, "deliveryId"},
      {"acknowledge_native_navigation", {{"deliveryId", -1}}, "deliveryId"},
      {"acknowledge_native_navigation", {{"deliveryId", 1.5}}, "deliveryId"},
      {"acknowledge_native_navigation", json::object(), "deliveryId"},
      {"acknowledge_native_navigation", {{"deliveryId", 7}}, ""},
      {"set_unread_badge", json::object(), ""},
      {"set_unread_badge", {{"rooms", nullptr}}, ""},
      {"set_unread_badge", {{"rooms", -4}}, ""},
      {"set_unread_badge", {{"rooms", 2.5}}, "rooms"},
      {"take_late_passkey_added", {{"ticket", nullptr}}, ""},
      {"take_late_passkey_added", {{"ticket", -1}}, "ticket"},
      {"prepare_passkey_handoff", {{"purpose", "register"}}, ""},
      {"prepare_passkey_handoff", {{"purpose", "Register"}}, "purpose"},
      {"prepare_passkey_handoff", {{"purpose", "prove"}, {"continuation", 5}}, "continuation"},
      {"prepare_passkey_handoff", {{"purpose", 1}, {"continuation", 5}}, "purpose"},
      {"open_passkey_handoff", {{"expiresAt", 1}}, "handoffId"},
      {"open_passkey_handoff", {{"handoffId", "h"}, {"expiresAt", 1}}, "expiresAt"},
      {"api_request", {{"request", "GET /"}}, "request"},
      {"set_native_preferences", {{"preferences", true}}, "preferences"},
      // Arguments that are not an object are refused whole, not read as all keys missing,
      // also by commands that read no key and by tasks.
      {"set_unread_badge", 5, "Invalid arguments"},
      {"set_unread_badge", nullptr, "Invalid arguments"},
      {"take_late_passkey_added", json::array(), "Invalid arguments"},
      {"get_release_info", "x", "Invalid arguments"},
      {"api_request", json::array({1}), "Invalid arguments"},
  };
  for (const auto& c : cases) {
    TestApp t;
    ASSERT_TRUE(show_product_window_for_test(t));
    const auto r = call(t, c.command, c.args);
    // Passing means that decoding raised no objection; the command itself may still fail. The
    // prefix covers both "Invalid argument x" and "Invalid arguments". The message can read
    // r.error() because the check fails only when r holds an error.
    if (c.failing_key.empty()) {
      EXPECT_TRUE(r || !r.error().starts_with("Invalid argument")) << c.args.dump() << r.error();
    } else {
      ASSERT_FALSE(r) << c.command;
      EXPECT_NE(r.error().find(c.failing_key), std::string::npos) << r.error();
      EXPECT_NE(r.error().find(c.command), std::string::npos) << r.error();
    }
  }
}

TEST(Dispatch, NotifierErrorsArePassedOnUnchanged) {
  TestApp t;
  // value() throws when the call failed, so this line also checks success.
  EXPECT_TRUE(call(t, "open_notification_settings").value().is_null());
  t.notifier.fail = "Operation not supported";
  EXPECT_EQ(call(t, "open_notification_settings").error(), "Operation not supported");
  // Both calls reached the notifier, the failing one included.
  EXPECT_EQ(t.notifier.settings_opened, 2);
}

// Sends raw message text as a page would and compares the whole envelope, so wording, key order
// and spacing all count. The cases run in order against one app with both windows open.
TEST(PageCalls, EveryMessageGetsOneEnvelope) {
  TestApp t;
  const std::string kNotValid = R"({"ok":false,"error":"The bridge message is not valid"})";
  const std::string kReleaseInfo =
      R"({"ok":true,"value":{"currentVersion":"0.2.16","channel":"production","updaterConfigured":true}})";
  struct Case {
    std::string message, label, expected;
  };
  // The depth cases count the envelope and args as two levels: max_depth - 2 brackets inside them
  // reach the limit exactly and pass, and one more is refused. The size case adds max_bytes spaces
  // to a valid message, so that only its length is wrong.
  const Case cases[] = {
      {R"({"id":1,"kind":"command","name":"get_release_info"})", "product",
       R"({"ok":true,"value":{"currentVersion":"0.2.16","channel":"production","updaterConfigured":true}})"},
      {"not json", "product", R"({"ok":false,"error":"The bridge message is not valid"})"},
      {R"({"kind":"other"})", "product", R"({"ok":false,"error":"The bridge message is not valid"})"},
      {R"({"kind":"host","name":"set_title","args":{"title":"Inbox"}})", "product", R"({"ok":true,"value":null})"},
      {R"({"kind":"host","name":"set_title","args":{"title":"Inbox"}})", "shell",
       R"({"ok":false,"error":"The host operation set_title is not allowed for this window and page"})"},
      {R"({"kind":"host","name":"start_dragging"})", "shell", R"({"ok":true,"value":null})"},
      {R"({"kind":"host","name":"close"})", "product",
       R"({"ok":false,"error":"The host operation close does not exist"})"},
      // Kind and name are read with their exact types.
      {R"({"kind":1,"name":"get_release_info"})", "product", kNotValid},
      {R"({"kind":"command","name":5})", "product", kNotValid},
      {R"({"kind":"command","name":["get_release_info"]})", "product", kNotValid},
      {R"({"kind":"host","name":null})", "product", kNotValid},
      {R"({"kind":"command"})", "product", kNotValid},
      // Too deep or too big is refused before anything is built from it.
      {R"({"kind":"command","name":"get_release_info","args":)" + std::string(200'000, '[') +
           std::string(200'000, ']') + "}",
       "product", kNotValid},
      {R"({"kind":"command","name":"get_release_info","args":{"a":)" +
           std::string(kBridgeMessageLimits.max_depth - 2, '[') +
           std::string(kBridgeMessageLimits.max_depth - 2, ']') + "}}",
       "product", kReleaseInfo},
      {R"({"kind":"command","name":"get_release_info","args":{"a":)" +
           std::string(kBridgeMessageLimits.max_depth - 1, '[') +
           std::string(kBridgeMessageLimits.max_depth - 1, ']') + "}}",
       "product", kNotValid},
      {R"({"kind":"command","name":"get_release_info"})" +
           std::string(kBridgeMessageLimits.max_bytes, ' '),
       "product", kNotValid},
      // Large arguments still pass.
      {R"({"kind":"command","name":"get_release_info","args":{"body":")" +
           std::string(std::size_t{10} << 20, 'x') + R"("}})",
       "product", kReleaseInfo},
      // A repeated key: in the envelope the call is unknown; in the arguments it is refused
      // only after the name and the grants.
      {R"({"kind":"command","name":"get_release_info","name":"realtime_url"})", "product", kNotValid},
      {R"({"kind":"command","name":"nope","args":{"a":1,"a":2}})", "product",
       R"({"ok":false,"error":"The command nope does not exist"})"},
      {R"({"kind":"command","name":"get_release_info","args":{"a":1,"a":2}})", "shell",
       R"({"ok":false,"error":"The get_release_info command is not allowed for this window and page"})"},
      {R"({"kind":"command","name":"get_release_info","args":{"a":1,"a":2}})", "product",
       R"({"ok":false,"error":"Invalid argument a for the get_release_info command: given more than once"})"},
      {R"({"kind":"command","name":"get_release_info","args":{"":1,"":2}})", "product",
       R"({"ok":false,"error":"Invalid argument  for the get_release_info command: given more than once"})"},
      {R"({"kind":"command","name":"api_request","args":{"request":{"path":"/a","path":"/b"}}})", "product",
       R"({"ok":false,"error":"Invalid argument path for the api_request command: given more than once"})"},
      {R"({"kind":"command","name":"set_unread_badge","args":5})", "product",
       R"({"ok":false,"error":"Invalid arguments for the set_unread_badge command: expected an object"})"},
      {R"({"kind":"host","name":"start_dragging","args":null})", "shell",
       R"({"ok":false,"error":"Invalid arguments for the start_dragging command: expected an object"})"},
  };
  ASSERT_TRUE(t.host.create_window(t.config.shell_window));
  ASSERT_TRUE(show_product_window_for_test(t));
  for (const auto& c : cases) {
    Replies<std::string> collected;
    // The page follows the label, so each window shows the page it has grants for, and a refusal
    // comes from the operation or command asked for.
    on_page_call(t.app, {c.label, "zelko-asset://localhost/" + std::string(c.label == "shell" ? "shell.html" : "index.html"),
                         c.message, collected.callback()});
    const auto replies = collected.all();
    // Some messages run to millions of characters; a failure prints just the first 80.
    const auto shown = c.message.substr(0, 80);
    ASSERT_EQ(replies.size(), 1u) << shown;
    EXPECT_EQ(replies[0], c.expected) << shown;
  }
  // Shows that set_title reached the real fake window and did more than answer ok.
  EXPECT_EQ(t.host.window("product")->title(), "Inbox");
}

// A page may send strings apart from the JSON text. It leaves null in their places in args and
// lists a path to each one under side, in the same order as the strings. Each case checks both the
// reply and the window's title, so a refused message must also have had no effect.
TEST(PageCalls, StringsBesideTheMessageArePlacedOrTheMessageIsRefused) {
  const std::string kNotValid = R"({"ok":false,"error":"The bridge message is not valid"})";
  const std::string kDone = R"({"ok":true,"value":null})";
  // Left open on purpose: each case continues with the value of args, may add side, and closes the
  // envelope's brace.
  const std::string kTitle = R"({"kind":"host","name":"set_title","args":)";
  // Nine empty places, with the nine matching paths below: one more than a message may carry.
  const std::string kMany = R"({"title":null,"a":null,"b":null,"c":null,"d":null,"e":null,"f":null,"g":null,"h":null})";
  const std::string kManyPaths = R"([["title"],["a"],["b"],["c"],["d"],["e"],["f"],["g"],["h"]])";
  struct Case {
    std::string message;
    std::vector<std::string> side;
    // An empty title means that the window must keep the one it had before the call.
    std::string expected, title;
  };
  const std::string big(std::size_t{1} << 20, 'x');
  // In the last case the two strings together make up exactly max_bytes, so neither is too big
  // alone, and the text of the message takes the sum over the limit.
  const Case cases[] = {
      {kTitle + R"({"title":null},"side":[["title"]]})", {"Beside"}, kDone, "Beside"},
      {kTitle + R"({"other":{"x":null},"title":null},"side":[["other","x"],["title"]]})",
       {big, "Nested"}, kDone, "Nested"},
      // Eight strings, the most one message carries.
      {kTitle + R"({"title":null,"a":null,"b":null,"c":null,"d":null,"e":null,"f":null,"g":null},"side":[["title"],["a"],["b"],["c"],["d"],["e"],["f"],["g"]]})",
       {"Eight", "a", "b", "c", "d", "e", "f", "g"}, kDone, "Eight"},
      {kTitle + kMany + R"(,"side":)" + kManyPaths + "}",
       {"Nine", "a", "b", "c", "d", "e", "f", "g", "h"}, kNotValid, ""},
      // A path that leads nowhere, or to a place the page did not leave empty.
      {kTitle + R"({"title":null},"side":[["nope"]]})", {"x"}, kNotValid, ""},
      {kTitle + R"({"title":null},"side":[[]]})", {"x"}, kNotValid, ""},
      {kTitle + R"({"title":null},"side":[["title",1]]})", {"x"}, kNotValid, ""},
      {kTitle + R"({"title":null},"side":[[1]]})", {"x"}, kNotValid, ""},
      {kTitle + R"({"title":null},"side":[["title","x"]]})", {"x"}, kNotValid, ""},
      {kTitle + R"({"o":{"p":{"q":null}}},"side":[["o","p","q"]]})", {"x"}, kNotValid, ""},
      {kTitle + R"({"title":"Typed"},"side":[["title"]]})", {"x"}, kNotValid, ""},
      {kTitle + R"({"title":""},"side":[["title"]]})", {"x"}, kNotValid, ""},
      {kTitle + R"({"title":null},"side":["title"]})", {"x"}, kNotValid, ""},
      {kTitle + R"({"title":null},"side":{"0":["title"]}})", {"x"}, kNotValid, ""},
      // One place given twice: the second finds the first's string, not its null.
      {kTitle + R"({"title":null},"side":[["title"],["title"]]})", {"x", "y"}, kNotValid, ""},
      // Paths and strings must match one to one.
      {kTitle + R"({"title":null}})", {"x"}, kNotValid, ""},
      {kTitle + R"({"title":null},"side":[["title"]]})", {"x", "y"}, kNotValid, ""},
      {R"({"kind":"host","name":"set_title","side":[["title"]]})", {"x"}, kNotValid, ""},
      // An encoded surrogate, or any other invalid UTF-8.
      {kTitle + R"({"title":null},"side":[["title"]]})", {"a\xED\xA0\x80"}, kNotValid, ""},
      {kTitle + R"({"title":null},"side":[["title"]]})", {"\xFF"}, kNotValid, ""},
      // The strings count towards the message's size.
      {kTitle + R"({"title":null,"a":null},"side":[["title"],["a"]]})",
       {std::string(kBridgeMessageLimits.max_bytes / 2, 'x'),
        std::string(kBridgeMessageLimits.max_bytes / 2, 'x')},
       kNotValid, ""},
  };
  for (const auto& c : cases) {
    TestApp t;
    ASSERT_TRUE(show_product_window_for_test(t));
    const std::string before = t.host.window("product")->title();
    Replies<std::string> collected;
    platform::PageCall call{"product", std::string(kLocalPage), c.message, collected.callback()};
    call.side = c.side;
    // Moved rather than copied: a callback left behind in call would keep the marker alive, and
    // all() would wait for its timeout.
    on_page_call(t.app, std::move(call));
    const auto replies = collected.all();
    ASSERT_EQ(replies.size(), 1u) << c.message.substr(0, 80);
    EXPECT_EQ(replies[0], c.expected) << c.message.substr(0, 80);
    EXPECT_EQ(t.host.window("product")->title(), c.title.empty() ? before : c.title)
        << c.message.substr(0, 80);
  }
}

TEST(PageCalls, AReplyThatThrowsIsNotRepeatedAndDoesNotEscape) {
  TestApp t;
  int attempts = 0;
  // The count is read as soon as this returns, without a wait, so the reply has to be given during
  // the call.
  on_page_call(t.app, {"product", std::string(kLocalPage),
                       R"({"kind":"command","name":"get_release_info"})", [&](std::string) {
                         ++attempts;
                         // If the bridge took this for a failed command and answered again with an
                         // error envelope, attempts would be 2; if it let the exception out, the
                         // test would fail on it.
                         throw std::runtime_error("the page is gone");
                       }});
  EXPECT_EQ(attempts, 1);
}

}  // namespace
}  // namespace zelko::bridge
