#pragma once
// The application icon decoded once, each size scaled from it once: at start-up the window
// icons and the tray ask for six of the same sizes, and every scaling reads the whole 512 px
// source. Main thread only; dropped once both have taken theirs.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/glib_util.hpp"

namespace zelko::platform::gtk {

class IconImages {
 public:
  // The decoder's reason when the bytes are no image.
  static std::expected<std::shared_ptr<IconImages>, std::string> decode(
      std::span<const std::uint8_t> png);

  // Made from exactly these bytes.
  bool holds(std::span<const std::uint8_t> png) const;

  // The icon at `size` square pixels, scaled as gdk-pixbuf's best filter scales it, kept
  // for the next asker; null when it cannot be scaled. Owned by this object.
  GdkPixbuf* at(int size);

 private:
  IconImages() = default;
  std::vector<std::uint8_t> png_;  // a copy: the caller's bytes may go first
  GObjectPtr<GdkPixbuf> source_;
  std::map<int, GObjectPtr<GdkPixbuf>> scaled_;
};

}  // namespace zelko::platform::gtk
