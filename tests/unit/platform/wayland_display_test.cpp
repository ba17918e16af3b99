/*
 * Checks how sandbox_wayland_display turns a display's socket path into a name relative to the
 * runtime folder. The result has three outcomes: a name, nullopt when the value can stay as it is,
 * or an error that quotes the display.
 */
#include "platform/linux/wayland_display.hpp"

#include <gtest/gtest.h>

namespace zelko::platform::gtk {
namespace {

TEST(SandboxWaylandDisplay, GivesTheNameInTheRuntimeFolder) {
  struct Case {
    const char* display;
    const char* runtime_dir;
    std::optional<std::string> expected;  // nullopt: left as it is
  };
  // Paths are compared after normalising: "x/../wayland-1" becomes "wayland-1", a trailing slash
  // on the folder changes nothing, and a subfolder stays in the name. Values that are empty or
  // relative give nullopt.
  const Case cases[] = {
      {"", "/run/user/1000", std::nullopt},
      {"wayland-1", "/run/user/1000", std::nullopt},
      {"sub/wayland-1", "/run/user/1000", std::nullopt},
      {"/run/user/1000/wayland-1", "/run/user/1000", "wayland-1"},
      {"/run/user/1000/wayland-1", "/run/user/1000/", "wayland-1"},
      {"/run/user/1000//./wayland-1", "/run/user/1000", "wayland-1"},
      {"/run/user/1000/sway/wayland-1", "/run/user/1000", "sway/wayland-1"},
      {"/run/user/1000/x/../wayland-1", "/run/user/1000", "wayland-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    const auto name = sandbox_wayland_display(c.display, c.runtime_dir);
    // This checks the outer result alone; a nullopt inside it is still a success.
    ASSERT_TRUE(name.has_value()) << name.error();
    EXPECT_EQ(*name, c.expected);
  }
}

TEST(SandboxWaylandDisplay, RefusesASocketTheSandboxCannotReach) {
  struct Case {
    const char* display;
    const char* runtime_dir;
  };
  // The second row normalises to /run/user/1001/wayland-1, which is outside the folder. The fourth
  // is the folder itself, which leaves no name to give.
  const Case cases[] = {
      {"/tmp/wayland-1", "/run/user/1000"},
      {"/run/user/1000/../1001/wayland-1", "/run/user/1000"},
      {"/run/user/10000/wayland-1", "/run/user/1000"},  // a prefix is not the folder
      {"/run/user/1000", "/run/user/1000"},
      {"/run/user/1000/wayland-1", ""},  // no runtime folder at all
      {"/run/user/1000/wayland-1", "relative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    const auto name = sandbox_wayland_display(c.display, c.runtime_dir);
    ASSERT_FALSE(name.has_value());
    EXPECT_NE(name.error().find(c.display), std::string::npos);
  }
}

}  // namespace
}  // namespace zelko::platform::gtk
