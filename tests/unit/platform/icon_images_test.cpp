#include "platform/linux/icon_images.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/linux/status_notifier.hpp"

namespace zelko::platform::gtk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A square PNG whose pixels all differ, so any other scaling shows.
Bytes gradient_png(int size) {
  GObjectPtr<GdkPixbuf> image(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
  const int stride = gdk_pixbuf_get_rowstride(image.get());
  guint8* pixels = gdk_pixbuf_get_pixels(image.get());
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      guint8* p = pixels + y * stride + x * 4;
      p[0] = guint8(x * 255 / size);
      p[1] = guint8(y * 255 / size);
      p[2] = guint8((x ^ y) & 0xff);
      p[3] = guint8(128 + (x + y) % 128);
    }
  gchar* buffer = nullptr;
  gsize length = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(image.get(), &buffer, &length, "png", nullptr, nullptr));
  Bytes out(buffer, buffer + length);
  g_free(buffer);
  return out;
}

// The tray's pixmaps from an icon the windows have already taken their sizes from are the
// ones it makes from the bytes alone: sharing leaves each image as its own scaling made it.
TEST(IconImages, SharedSizesGiveTheTrayWhatItsOwnDecodeGives) {
  const Bytes png = gradient_png(128);
  auto shared = IconImages::decode(png);
  ASSERT_TRUE(shared.has_value()) << shared.error();
  const int window_sizes[] = {16, 24, 32, 48, 64};
  for (const int size : window_sizes) ASSERT_NE((*shared)->at(size), nullptr) << size;
  const int tray_sizes[] = {16, 22, 24, 32, 44, 48, 64, 96};
  const auto from_shared = tray_icon_images(**shared, tray_sizes);
  const auto alone = tray_icon_images(png, tray_sizes);
  ASSERT_TRUE(from_shared.has_value()) << from_shared.error();
  ASSERT_TRUE(alone.has_value()) << alone.error();
  ASSERT_EQ(from_shared->size(), alone->size());
  for (std::size_t i = 0; i < alone->size(); ++i) {
    EXPECT_EQ((*from_shared)[i].width, tray_sizes[i]);
    EXPECT_EQ((*from_shared)[i].pixels, (*alone)[i].pixels) << tray_sizes[i] << " px";
  }
  // One scaling per size, handed to every asker, each of its own size.
  EXPECT_EQ((*shared)->at(32), (*shared)->at(32));
  for (const int size : tray_sizes) {
    EXPECT_EQ(gdk_pixbuf_get_width((*shared)->at(size)), size);
    EXPECT_EQ(gdk_pixbuf_get_height((*shared)->at(size)), size);
  }
}

TEST(IconImages, HoldsOnlyTheBytesItWasMadeFrom) {
  const Bytes png = gradient_png(32);
  auto icon = IconImages::decode(png);
  ASSERT_TRUE(icon.has_value()) << icon.error();
  Bytes copy = png;  // equal bytes elsewhere count
  EXPECT_TRUE((*icon)->holds(copy));
  EXPECT_FALSE((*icon)->holds(gradient_png(16)));
  copy.back() ^= 1;
  EXPECT_FALSE((*icon)->holds(copy));
  EXPECT_FALSE((*icon)->holds({}));
}

TEST(IconImages, BytesThatAreNoImageAreAnError) {
  const Bytes png = gradient_png(16);
  const Bytes cases[] = {{}, {'n', 'o', 't'}, Bytes(png.begin(), png.begin() + 20)};
  for (const auto& bytes : cases)
    EXPECT_FALSE(IconImages::decode(bytes).has_value()) << bytes.size() << " bytes";
}

}  // namespace
}  // namespace zelko::platform::gtk
