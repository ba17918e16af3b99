#include "platform/linux/icon_scale.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace zelko::platform::gtk {
namespace {

// An opaque square in four colours, one per quadrant: an image scaled up from too small a
// step smears the edges between them.
GObjectPtr<GdkPixbuf> quadrants(int size) {
  GObjectPtr<GdkPixbuf> image(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
  const int stride = gdk_pixbuf_get_rowstride(image.get());
  guint8* pixels = gdk_pixbuf_get_pixels(image.get());
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      guint8* p = pixels + y * stride + x * 4;
      const bool right = x >= size / 2, low = y >= size / 2;
      p[0] = right ? 240 : 10;
      p[1] = low ? 200 : 30;
      p[2] = right == low ? 160 : 60;
      p[3] = 255;
    }
  }
  return image;
}

// The largest difference of any channel of any pixel.
int largest_difference(GdkPixbuf* a, GdkPixbuf* b) {
  const int size = gdk_pixbuf_get_width(a);
  const int stride_a = gdk_pixbuf_get_rowstride(a), stride_b = gdk_pixbuf_get_rowstride(b);
  const guint8* pa = gdk_pixbuf_read_pixels(a);
  const guint8* pb = gdk_pixbuf_read_pixels(b);
  int worst = 0;
  for (int y = 0; y < size; ++y)
    for (int i = 0; i < size * 4; ++i)
      worst = std::max(worst, std::abs(int(pa[y * stride_a + i]) - int(pb[y * stride_b + i])));
  return worst;
}

// Every size comes back in the caller's order and looks as if scaled straight from the
// source, whichever smaller step it was made from; in any order of sizes, with repeats.
TEST(IconScale, EachSizeMatchesAScalingOfTheSource) {
  const auto source = quadrants(512);
  const std::vector<std::vector<int>> orders = {
      {16, 24, 32, 48, 64, 96, 128, 256}, {256, 22, 44, 16, 96}, {48, 48, 500, 8}};
  for (const auto& sizes : orders) {
    const auto images = scale_icon(source.get(), sizes);
    ASSERT_EQ(images.size(), sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::string what = "size " + std::to_string(sizes[i]) + " at " + std::to_string(i);
      ASSERT_TRUE(images[i]) << what;
      ASSERT_EQ(gdk_pixbuf_get_width(images[i].get()), sizes[i]) << what;
      ASSERT_EQ(gdk_pixbuf_get_height(images[i].get()), sizes[i]) << what;
      const GObjectPtr<GdkPixbuf> direct(
          gdk_pixbuf_scale_simple(source.get(), sizes[i], sizes[i], GDK_INTERP_HYPER));
      EXPECT_LE(largest_difference(images[i].get(), direct.get()), 24) << what;
    }
  }
}

}  // namespace
}  // namespace zelko::platform::gtk
