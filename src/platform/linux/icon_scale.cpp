/*
 * Scales one icon to several square sizes, working from large to small while keeping results in
 * the caller's order.
 */
#include "platform/linux/icon_scale.hpp"

#include <algorithm>
#include <numeric>

namespace zelko::platform::gtk {

std::vector<GObjectPtr<GdkPixbuf>> scale_icon(GdkPixbuf* source, std::span<const int> sizes) {
  std::vector<GObjectPtr<GdkPixbuf>> out(sizes.size());
  // Largest first, so each smaller size can start from one already made.
  std::vector<std::size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  const int source_size = std::min(gdk_pixbuf_get_width(source), gdk_pixbuf_get_height(source));
  for (const std::size_t i : order) {
    const int size = sizes[i];
    if (size <= 0) continue;
    GdkPixbuf* from = source;
    int from_size = source_size;
    for (const std::size_t j : order) {
      const int made = sizes[j];
      // From a 512 px source with sizes 16, 48, 128 and 256: 256 comes from the source, 128 from
      // 256, 48 from 128, and 16 from 48.
      if (out[j] && made >= 2 * size && made < from_size) {
        from = out[j].get();
        from_size = made;
      }
    }
    out[i].reset(gdk_pixbuf_scale_simple(from, size, size, GDK_INTERP_HYPER));
  }
  return out;
}

}  // namespace zelko::platform::gtk
