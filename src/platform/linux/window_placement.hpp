#pragma once
// What a GTK window may record of its placement. Wayland gives a client no position (GTK
// then reports its shadow's offsets), and a compositor that tiles a window reports it as
// maximized-like; neither is the user's choice to bring back in the next session.
#include <gdk/gdk.h>

namespace zelko::platform::gtk {

struct Placement {
  bool maximized = false;
  bool maximized_known = true;
  bool has_position = false;
};

// `state`: the window's toolkit state flags; `realized`: whether it is on screen at all;
// `positions_known`: whether the display reports window positions; `tiling_reported`:
// whether the display tells GTK a tiled window from a maximized one (on Wayland only
// through gtk-shell: with xdg-shell version 1, which GTK 3 speaks, a tiling compositor
// reports its tiling as maximized).
Placement recorded_placement(GdkWindowState state, bool realized, bool positions_known,
                             bool tiling_reported);

}  // namespace zelko::platform::gtk
