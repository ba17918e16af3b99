/*
 * Tests the tray icon code: a PNG is scaled to each panel size as straight RGBA, RGBA pixels are
 * reordered to ARGB, and a small state object decides when to register with the tray watcher and
 * when to warn that there is none. The image tests build their PNGs in memory, so they need no
 * files.
 */
#include "platform/linux/status_notifier.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zelko::platform::gtk {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(TrayPixmap, StraightRgbaBecomesArgbInNetworkOrder) {
  struct Case {
    const char* name;
    Bytes rgba;
    Bytes argb;
  };
  const Case cases[] = {
      {"opaque red", {255, 0, 0, 255}, {255, 255, 0, 0}},
      // Straight alpha: the colour is not scaled down by the alpha.
      {"half transparent", {10, 20, 30, 128}, {128, 10, 20, 30}},
      {"two pixels", {1, 2, 3, 4, 5, 6, 7, 8}, {4, 1, 2, 3, 8, 5, 6, 7}},
      {"trailing partial pixel dropped", {1, 2, 3, 4, 9, 9}, {4, 1, 2, 3}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(argb32_network_order(c.rgba), c.argb) << c.name;
}

// A square PNG of one colour, with or without an alpha channel.
Bytes solid_png(int size, bool alpha, std::uint32_t rgba) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, size, size);
  // The colour is read as 0xRRGGBBAA, so 0x33669980 fills with 33 66 99 and alpha 80. Without an
  // alpha channel the last byte is ignored.
  gdk_pixbuf_fill(pixbuf, rgba);
  gchar* buffer = nullptr;
  gsize length = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr));
  Bytes out(buffer, buffer + length);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

TEST(TrayPixmap, IconScaledToEachPanelSize) {
  struct Case {
    const char* name;
    Bytes png;
    Bytes pixel;  // every pixel of every size, straight RGBA
  };
  // With one colour throughout, scaling up or down has no other colour to blend in, so every pixel
  // can be compared exactly.
  const Case cases[] = {
      {"with alpha", solid_png(64, true, 0x33669980), {0x33, 0x66, 0x99, 0x80}},
      {"without alpha: opaque", solid_png(20, false, 0x336699ff), {0x33, 0x66, 0x99, 0xff}},
  };
  for (const auto& c : cases) {
    auto images = tray_icon_images(c.png, kTrayIconSizes);
    ASSERT_TRUE(images.has_value()) << c.name << ": " << images.error();
    ASSERT_EQ(images->size(), std::size(kTrayIconSizes)) << c.name;
    for (std::size_t i = 0; i < images->size(); ++i) {
      const auto& image = (*images)[i];
      const int size = kTrayIconSizes[i];
      EXPECT_EQ(image.width, size) << c.name;
      EXPECT_EQ(image.height, size) << c.name;
      // Rows have no padding, and there are four channels even when the PNG has no alpha: a size
      // of 16 would take 16 * 16 * 4 = 1024 bytes.
      ASSERT_EQ(image.pixels.size(), std::size_t(size * size * 4)) << c.name << " " << size;
      for (std::size_t p = 0; p < image.pixels.size(); p += 4)
        ASSERT_EQ(Bytes(image.pixels.begin() + p, image.pixels.begin() + p + 4), c.pixel)
            << c.name << " " << size << " px, byte " << p;
    }
  }
}

TEST(TrayPixmap, BytesThatAreNoImageAreAnError) {
  const Bytes png = solid_png(16, true, 0xffffffff);
  // The last case is a PNG cut in half: it starts with a valid signature, so the error must come
  // from the missing rest.
  const Bytes cases[] = {{}, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'},
                         Bytes(png.begin(), png.begin() + png.size() / 2)};
  for (const auto& bytes : cases) {
    auto images = tray_icon_images(bytes, kTrayIconSizes);
    ASSERT_FALSE(images.has_value()) << bytes.size() << " bytes";
    EXPECT_NE(images.error().find("tray icon"), std::string::npos) << images.error();
  }
}

TEST(TrayRegistration, RegistersOncePerWatcherAndWarnsOnce) {
  enum class Op { Appeared, Vanished };
  struct Step {
    Op op;
    std::string owner;
    bool expect;  // Appeared: register; Vanished: warn
  };
  // The steps share one object, so their order matters. A repeat of :1.5 does not register again,
  // but :1.9 does after a vanish, because the watcher has to be told anew. The warning differs: it
  // is given once, and a later registration does not renew it.
  const Step steps[] = {
      {Op::Vanished, "", true},  // no tray host at start
      {Op::Appeared, ":1.5", true},
      {Op::Appeared, ":1.5", false},  // the same watcher heard twice
      {Op::Appeared, "", false},
      {Op::Appeared, ":1.9", true},  // another owner took the name over
      {Op::Vanished, "", false},     // warned already
      {Op::Appeared, ":1.9", true},  // back after going: a new start to register with
      {Op::Appeared, ":1.12", true},
  };
  TrayRegistration registration;
  int n = 0;
  for (const auto& s : steps) {
    const bool got = s.op == Op::Appeared ? registration.watcher_appeared(s.owner)
                                          : registration.watcher_vanished();
    EXPECT_EQ(got, s.expect) << "step " << n;
    ++n;
  }
}

}  // namespace
}  // namespace zelko::platform::gtk
