/*
 * Checks what recorded_placement derives from a GDK window state and from what the display can
 * report: whether the window counts as maximized, whether that is known, and whether there is a
 * position.
 */
#include "platform/linux/window_placement.hpp"

#include <gtest/gtest.h>

namespace zelko::platform::gtk {
namespace {

TEST(RecordedPlacement, ATiledWindowIsNotTheUsersMaximizedOne) {
  struct Case {
    unsigned state;
    bool maximized;
  };
  // A tiling bit overrides the maximized one, while focus has no effect. The last two rows set
  // edge bits without GDK_WINDOW_STATE_TILED, so testing that bit alone would not be enough.
  const Case cases[] = {
      {0, false},
      {GDK_WINDOW_STATE_MAXIMIZED, true},
      {GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FOCUSED, true},
      {GDK_WINDOW_STATE_TILED, false},
      {GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_TILED, false},
      {GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_LEFT_TILED, false},
      {GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_TOP_TILED | GDK_WINDOW_STATE_RIGHT_TILED |
           GDK_WINDOW_STATE_BOTTOM_TILED,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(recorded_placement(GdkWindowState(c.state), true, true, true).maximized,
              c.maximized);
  }
  // Where tiling is not told apart, a maximized state is not known to be the user's.
  EXPECT_TRUE(recorded_placement(GDK_WINDOW_STATE_MAXIMIZED, true, false, true).maximized_known);
  // Differs from the line above in the last argument alone, so that argument decides.
  EXPECT_FALSE(recorded_placement(GDK_WINDOW_STATE_MAXIMIZED, true, false, false).maximized_known);
}

TEST(RecordedPlacement, APositionOnlyWhereTheDisplayReportsOne) {
  // Both conditions are needed: the two lines below turn off one each.
  EXPECT_TRUE(
      recorded_placement({}, /*realized=*/true, /*positions_known=*/true, true).has_position);
  EXPECT_FALSE(recorded_placement({}, true, false, true).has_position);  // Wayland
  EXPECT_FALSE(recorded_placement({}, false, true, true).has_position);  // never shown
}

}  // namespace
}  // namespace zelko::platform::gtk
