/*
 * Decodes the PNG once, keeps a full-size image and the original bytes, and hands out square
 * scalings that are made on first request and then reused.
 */
#include "platform/linux/icon_images.hpp"

#include <algorithm>

namespace zelko::platform::gtk {

std::expected<std::shared_ptr<IconImages>, std::string> IconImages::decode(
    std::span<const std::uint8_t> png) {
  const GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  GErrorOut error;
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), error.out());
  // Closed even after a failed write, which the loader insists on.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? error.out() : nullptr);
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!written || !closed || !decoded) return std::unexpected(error_text(error));
  std::shared_ptr<IconImages> images(new IconImages());
  images->png_.assign(png.begin(), png.end());
  // The loader owns its pixbuf and goes away on return, so an extra reference is taken.
  images->source_.reset(GDK_PIXBUF(g_object_ref(decoded)));
  return images;
}

bool IconImages::holds(std::span<const std::uint8_t> png) const {
  return std::ranges::equal(png, png_);
}

GdkPixbuf* IconImages::at(int size) {
  if (size <= 0) return nullptr;
  // A size that failed to scale leaves a null entry, so the next request tries it again.
  auto& kept = scaled_[size];
  if (!kept) kept.reset(gdk_pixbuf_scale_simple(source_.get(), size, size, GDK_INTERP_HYPER));
  return kept.get();
}

}  // namespace zelko::platform::gtk
