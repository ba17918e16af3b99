#pragma once
// An icon at several sizes from one large source image, for the window icons and the tray.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <span>
#include <vector>

#include "platform/linux/glib_util.hpp"

namespace zelko::platform::gtk {

// One image per entry of `sizes`, in that order (null where scaling failed). Each is scaled
// from the smallest image already made that is at least twice its size, or from the source:
// every scaling from the full source reads all of it, which made the icons a noticeable part
// of start-up.
std::vector<GObjectPtr<GdkPixbuf>> scale_icon(GdkPixbuf* source, std::span<const int> sizes);

}  // namespace zelko::platform::gtk
