#include "platform/linux/gvariant_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace zelko::platform::gtk {
namespace {

struct VariantRef {
  explicit VariantRef(GVariant* v) : value(g_variant_ref_sink(v)) {}
  ~VariantRef() { g_variant_unref(value); }
  VariantRef(const VariantRef&) = delete;
  VariantRef& operator=(const VariantRef&) = delete;
  std::string_view bytes() const {
    return {static_cast<const char*>(g_variant_get_data(value)), g_variant_get_size(value)};
  }
  GVariant* value;
};

GVariant* built_by_glib(const std::string& event, const std::string& payload) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "name", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  return g_variant_builder_end(&b);
}

// The hand-written serialisation against GLib's own, byte for byte, across the sizes where
// its framing offsets widen (entries and the dictionary at 255 and 65535 bytes).
TEST(PageBridgeEvents, ArgumentsAreGlibsSerialisationOfTheNameAndPayload) {
  std::vector<std::pair<std::string, std::string>> rows = {
      {"native-revalidate", "null"},
      {"zelko-test-event", ""},
      {"native-shell-error", "\"bad \xef\xbf\xbd text\""},  // replaced upstream
      {"native-intent", R"({"deliveryId":1,"kind":"open","path":"/a\"b"})"},
      {"", "true"},
      {"zelko-test-event", '"' + std::string(1024 * 1024, 'x') + '"'},
  };
  for (std::size_t n = 180; n < 270; ++n) rows.emplace_back("native-revalidate", std::string(n, 'x'));
  for (std::size_t n = 65480; n < 65540; ++n) rows.emplace_back("e", std::string(n, 'y'));
  for (const auto& [event, payload] : rows) {
    SCOPED_TRACE(event + " with " + std::to_string(payload.size()) + " bytes");
    const VariantRef ours(event_arguments(event, payload));
    const VariantRef glibs(built_by_glib(event, payload));
    ASSERT_TRUE(g_variant_is_of_type(ours.value, G_VARIANT_TYPE_VARDICT));
    ASSERT_EQ(ours.bytes(), glibs.bytes());
    // Read back as untrusted data, so GLib checks every offset and the strings itself.
    const VariantRef checked(g_variant_new_from_data(G_VARIANT_TYPE_VARDICT, ours.bytes().data(),
                                                     ours.bytes().size(), FALSE, nullptr, nullptr));
    EXPECT_TRUE(g_variant_is_normal_form(checked.value));
    const char* text = nullptr;
    ASSERT_TRUE(g_variant_lookup(checked.value, "payload", "&s", &text));
    EXPECT_EQ(std::string_view(text), payload);
    ASSERT_TRUE(g_variant_lookup(checked.value, "name", "&s", &text));
    EXPECT_EQ(std::string_view(text), event);
  }
}

// Written around the payload's own buffer: the same bytes as GLib's dictionary, of the text
// or of the string between its quotes, and no new buffer when the text's has room for the
// framing (a large payload is then not copied, nor its pages faulted in again).
TEST(PageBridgeEvents, ArgumentsWrittenAroundThePayloadsBufferAreGlibsToo) {
  std::vector<std::tuple<std::string, std::string, PayloadPart, std::string>> rows = {
      {"native-revalidate", "null", PayloadPart::Text, "null"},
      {"native-intent", R"({"deliveryId":1,"path":"/a\"b"})", PayloadPart::Text,
       R"({"deliveryId":1,"path":"/a\"b"})"},
      {"zelko-test-event", "\"\"", PayloadPart::StringValue, ""},
      {"native-shell-error", "\"The page failed\"", PayloadPart::StringValue, "The page failed"},
      {"", "\"x\"", PayloadPart::StringValue, "x"},
  };
  for (std::size_t n = 180; n < 270; n += 3) {
    rows.emplace_back("native-revalidate", std::string(n, 'x'), PayloadPart::Text, std::string(n, 'x'));
    rows.emplace_back("e", '"' + std::string(n, 'y') + '"', PayloadPart::StringValue,
                      std::string(n, 'y'));
  }
  for (std::size_t n = 65480; n < 65540; n += 7)
    rows.emplace_back("e", '"' + std::string(n, 'y') + '"', PayloadPart::StringValue,
                      std::string(n, 'y'));
  rows.emplace_back("zelko-test-event", '"' + std::string(1 << 20, 'x') + '"',
                    PayloadPart::StringValue, std::string(1 << 20, 'x'));
  for (const auto& [event, json, part, given] : rows) {
    SCOPED_TRACE(event + " with " + std::to_string(json.size()) + " bytes");
    std::string buffer;
    buffer.reserve(json.size() + 64);
    buffer = json;
    const void* const held = buffer.data();
    const VariantRef ours(event_arguments(event, std::move(buffer), part));
    const VariantRef glibs(built_by_glib(event, given));
    ASSERT_TRUE(g_variant_is_of_type(ours.value, G_VARIANT_TYPE_VARDICT));
    ASSERT_EQ(ours.bytes(), glibs.bytes());
    EXPECT_EQ(static_cast<const void*>(ours.bytes().data()), held) << "a new buffer";
  }
  // Without room the text moves once, and the arguments are the same.
  const std::string tight = '"' + std::string(100, 'z') + '"';
  const VariantRef moved(event_arguments("e", std::string(tight), PayloadPart::StringValue));
  const VariantRef glibs(built_by_glib("e", std::string(100, 'z')));
  EXPECT_EQ(moved.bytes(), glibs.bytes());
}

}  // namespace
}  // namespace zelko::platform::gtk
