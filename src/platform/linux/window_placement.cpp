/*
 * Derives from GTK's state flags and the caller's facts about the display which parts of a
 * window's placement can be recorded.
 */
#include "platform/linux/window_placement.hpp"

namespace zelko::platform::gtk {

Placement recorded_placement(GdkWindowState state, bool realized, bool positions_known,
                             bool tiling_reported) {
  constexpr unsigned kTiled = GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_TOP_TILED |
                              GDK_WINDOW_STATE_RIGHT_TILED | GDK_WINDOW_STATE_BOTTOM_TILED |
                              GDK_WINDOW_STATE_LEFT_TILED;
  // One tiled bit is enough to veto maximized: MAXIMIZED with LEFT_TILED gives false.
  return {.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0 && (state & kTiled) == 0,
          .maximized_known = tiling_reported,
          .has_position = realized && positions_known};
}

}  // namespace zelko::platform::gtk
