/*
 * Pins what make_build_config yields when it is given nothing: who may call which command or host
 * operation, the content security policy, and the fixed identity and shell window values. Access
 * is asked through allows(), with a window label, the origin of the content shown and a permission
 * name taken from the configuration's own command list. Each test builds its own configuration, so
 * none depends on another.
 */
#include "app/build_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace zelko {
namespace {

using enum ContentOrigin;

// Both inputs are empty, so the tests see only built-in values; the icon and the update endpoints
// are expected to be empty too.
BuildConfig config() { return make_build_config({}, {}); }

// Which window, showing content of which origin, may call each command of the table.
TEST(AccessGrants, MatchTheCommandTable) {
  // Commands that only local content may call. Content of the web app in the same window is
  // refused these and allowed the others.
  const std::set<std::string_view> passkey = {"cancel_passkey_handoff", "open_passkey_handoff",
                                              "prepare_passkey_handoff", "take_late_passkey_added"};
  const auto c = config();
  // A command added to the table fails here first, so its access gets decided on purpose before
  // the number is changed.
  ASSERT_EQ(command_names().size(), 18u);
  for (auto command : command_names()) {
    const auto& perm = *std::ranges::find(c.command_permissions, command, &CommandPermission::command);
    const bool is_passkey = passkey.contains(command);
    EXPECT_TRUE(c.allows("product", Local, perm.allow)) << command;
    EXPECT_EQ(c.allows("product", WebApp, perm.allow), !is_passkey) << command;
    EXPECT_FALSE(c.allows("product", Other, perm.allow)) << command;
    EXPECT_FALSE(c.allows("shell", Local, perm.allow)) << command;
    EXPECT_FALSE(c.allows("Product", Local, perm.allow)) << "labels match exactly";
    // Naming the deny permission grants nothing, even to the window and origin that hold the allow
    // one.
    EXPECT_FALSE(c.allows("product", Local, perm.deny)) << "grants use allow permissions only";
  }
}

TEST(AccessGrants, PermissionNamesFollowTheCommandNames) {
  const auto c = config();
  const auto& api = *std::ranges::find(c.command_permissions, "api_request", &CommandPermission::command);
  // The name is the command with underscores turned into hyphens, behind "allow-" or "deny-":
  // api_request gives allow-api-request.
  EXPECT_EQ(api.allow, "allow-api-request");
  EXPECT_EQ(api.deny, "deny-api-request");
  const auto& ack = *std::ranges::find(c.command_permissions, "acknowledge_native_navigation",
                                       &CommandPermission::command);
  EXPECT_EQ(ack.allow, "allow-acknowledge-native-navigation");
}

TEST(AccessGrants, HostOperations) {
  const auto c = config();
  for (auto origin : {Local, WebApp}) {
    EXPECT_TRUE(c.allows("product", origin, "host:allow-listen"));
    EXPECT_TRUE(c.allows("product", origin, "host:allow-set-title"));
    EXPECT_TRUE(c.allows("product", origin, "host:allow-start-dragging"));
  }
  // The shell window may listen and be dragged, but only with local content, and it may not change
  // its title.
  EXPECT_TRUE(c.allows("shell", Local, "host:allow-listen"));
  EXPECT_TRUE(c.allows("shell", Local, "host:allow-start-dragging"));
  EXPECT_FALSE(c.allows("shell", Local, "host:allow-set-title"));
  EXPECT_FALSE(c.allows("shell", WebApp, "host:allow-listen"));
}

TEST(ContentSecurityPolicy, DirectivesInOrder) {
  const auto header = config().csp_header();
  const std::string_view order[] = {"default-src 'self'", "connect-src 'self' ipc:", "img-src",
                                    "style-src 'self'",   "font-src",                "script-src 'self'",
                                    "worker-src 'self' blob:", "media-src",          "object-src 'none'",
                                    "frame-src 'none'",   "base-uri 'none'"};
  std::size_t at = 0;
  for (auto d : order) {
    // Each search starts where the last one matched, so a directive that comes too early is not
    // found. Entries with sources also pin how their list begins.
    const auto found = header.find(d, at);
    ASSERT_NE(found, std::string::npos) << d;
    // Needs the ASSERT above: after a miss, the following searches would have no valid starting
    // point.
    at = found;
  }
  // Images and fonts come from the asset scheme; its web-address form would be a loopback
  // server anyone can run.
  EXPECT_NE(header.find("img-src 'self' blob: data: zelko-asset: https:;"), std::string::npos) << header;
  EXPECT_NE(header.find("font-src 'self' zelko-asset:;"), std::string::npos) << header;
  EXPECT_EQ(header.find("zelko-asset.localhost"), std::string::npos) << header;
}

TEST(Identity, FixedValues) {
  const auto c = config();
  EXPECT_EQ(c.product_name, "Zelko");
  EXPECT_EQ(c.version, "0.2.16");
  // Repeats the version, so both literals change together with a new release.
  EXPECT_EQ(c.user_agent, "Zelko Desktop/0.2.16");
  EXPECT_TRUE(c.bundle_id.ends_with(".desktop"));
  EXPECT_EQ(c.link_scheme, "zelko");
  // Only the length is pinned, which catches a cut or missing key but not a different one.
  EXPECT_EQ(c.update_public_key.size(), 152u);
  EXPECT_TRUE(c.update_endpoints.empty());
  EXPECT_EQ(c.shell_window.label, "shell");
  EXPECT_EQ(c.shell_window.page, "shell.html");
  EXPECT_EQ(c.shell_window.width, 560);
  EXPECT_EQ(c.shell_window.height, 360);
  EXPECT_EQ(c.shell_window.min_width, 480);
  EXPECT_EQ(c.shell_window.min_height, 300);
  EXPECT_FALSE(c.shell_window.visible);
  EXPECT_TRUE(c.shell_window.centered);
  EXPECT_TRUE(config().icon_png.empty()) << "no icon given, none claimed";
}

}  // namespace
}  // namespace zelko
