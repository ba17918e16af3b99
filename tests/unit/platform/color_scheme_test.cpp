#include "platform/linux/color_scheme.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace zelko::platform::gtk {
namespace {

TEST(ColorScheme, DarkLightOrNoPreference) {
  EXPECT_EQ(prefers_dark(0), std::nullopt);
  EXPECT_EQ(prefers_dark(1), true);
  EXPECT_EQ(prefers_dark(2), false);
  // A value a later desktop may add is no preference, not light.
  EXPECT_EQ(prefers_dark(3), std::nullopt);
  EXPECT_EQ(prefers_dark(0xffffffff), std::nullopt);
}

TEST(ColorScheme, ValueOfEachAnswerForm) {
  struct Case {
    const char* text;  // GVariant text form
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"uint32 1", 1},                      // SettingChanged's value
      {"<uint32 2>", 2},                    // ReadOne: the value in its variant
      {"<<uint32 1>>", 1},                  // Read: wrapped once more
      {"<<<uint32 1>>>", std::nullopt},     // deeper than any portal answers
      {"<int32 1>", std::nullopt},          // not the setting's type
      {"<'dark'>", std::nullopt},
      {"@a{sv} {}", std::nullopt},
  };
  for (const Case& c : cases) {
    GVariant* value = g_variant_parse(nullptr, c.text, nullptr, nullptr, nullptr);
    ASSERT_NE(value, nullptr) << c.text;
    g_variant_ref_sink(value);
    EXPECT_EQ(color_scheme_of(value), c.expected) << c.text;
    g_variant_unref(value);
  }
  EXPECT_EQ(color_scheme_of(nullptr), std::nullopt);
}

}  // namespace
}  // namespace zelko::platform::gtk
