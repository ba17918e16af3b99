#include "platform/linux/page_bridge.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace zelko::platform::gtk {
namespace {

// JavaScriptCore's allocations, which a context kept for the process holds without LeakSanitizer
// seeing the references.
JSCValue* evaluate_in_kept_context(JSCContext* context, const char* script) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler not_ours;
#endif
  return jsc_context_evaluate(context, script, -1);
}

JSCContext* kept_context() {
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler not_ours;
#endif
  // Never released: tearing JavaScriptCore's VM down runs its shared_ptr releases through this
  // binary's sanitized copy of the standard library, which does not know JavaScriptCore's types
  // (a false "invalid vptr" report under UBSan).
  static JSCContext* const context = jsc_context_new();
  return context;
}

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

// JavaScriptCore's conversion stops at an unpaired surrogate and gives what came before it
// as the whole string, so a message could lose its end and still parse.
TEST(PageBridgeMessages, AStringWithAnUnpairedSurrogateIsRefusedNotCutShort) {
  struct Case {
    const char* script;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {R"('plain')", "plain"},
      {R"('')", ""},
      {R"('\u00e9\u20ac\uD83D\uDE00!')", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80!"},
      {R"('{"id":1}\uD800,"trailing"')", std::nullopt},
      {R"('a\uDC00b')", std::nullopt},
      {R"('ab\uD800')", std::nullopt},
      {R"('\uDE00\uD83D')", std::nullopt},  // the halves in the wrong order
      {R"('\u00e9\uD800x')", std::nullopt},
      {R"('x'.repeat(70000) + '\uD800' + 'y')", std::nullopt},
  };
  JSCContext* context = kept_context();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    JSCValue* value = evaluate_in_kept_context(context, c.script);
    ASSERT_TRUE(jsc_value_is_string(value));
    const auto bytes = page_string_bytes(value, 16);
    EXPECT_EQ(bytes, c.bytes);
    if (bytes) {
      EXPECT_GE(bytes->capacity(), bytes->size() + 16) << "room for the JSON reader";
    }
    g_object_unref(value);
  }
}

}  // namespace
}  // namespace zelko::platform::gtk
