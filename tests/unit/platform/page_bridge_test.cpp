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
  // (a false "invalid vptr" report under UBSan). Without its JIT: the compiler threads of a
  // test that evaluates many programs allocate what only their code refers to, which
  // LeakSanitizer reports as leaked.
  static JSCContext* const context = [] {
    jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
    return jsc_context_new();
  }();
  return context;
}

// What a program evaluates to in the kept context, when that is a string; a failure naming the
// exception, or the missing string, otherwise.
std::optional<std::string> string_result(const std::string& program) {
  JSCContext* context = kept_context();
  jsc_context_clear_exception(context);
  JSCValue* value = evaluate_in_kept_context(context, program.c_str());
  std::optional<std::string> result;
  if (JSCException* exception = jsc_context_get_exception(context)) {
    ADD_FAILURE() << jsc_exception_get_message(exception);
  } else if (!jsc_value_is_string(value)) {
    ADD_FAILURE() << "the program did not end in a string";
  } else {
    char* text = jsc_value_to_string(value);
    result = text;
    g_free(text);
  }
  if (value) g_object_unref(value);
  return result;
}

// Each compiled-in script run against a stand-in window and document: it must be there,
// parse, and be the script for its world (the page's listens for replies and defines
// window.zelko; the relay listens for calls and needs the message handler).
TEST(PageBridgeScripts, EachScriptIsCompiledInAndSetsUpItsSide) {
  struct Case {
    std::string_view script;
    const char* window;
    const char* result;
  };
  const Case cases[] = {
      {page_bridge_script(), "{}",
       "zelko-reply-part,zelko-reply|function,function,function,function"},
      {bridge_relay_script(), "{webkit: {messageHandlers: {zelko: {postMessage() {}}}}}",
       "zelko-call-part,zelko-call|"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.script.empty());
    const std::string program =
        std::string("(function () {\n  const window = ") + c.window +
        ";\n  const heard = [];\n  const document = {addEventListener(name) { heard.push(name); }};\n" +
        std::string(c.script) +
        "\n  const api = window.zelko ? [window.zelko.invoke, window.zelko.listen, "
        "window.zelko.setTitle, window.zelko.startDragging].map((f) => typeof f) : [];\n"
        "  return heard.join(',') + '|' + api.join(',');\n})()";
    const auto text = string_result(program);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.result);
  }
}

// Events through the page script's delivery hook: a payload's text is parsed once per
// listener, so one listener's changes never reach another; a string payload handed over as
// it is reaches every listener unchanged; a listener that throws does not stop the next.
TEST(PageBridgeScripts, EachListenerGetsItsOwnPayloadAndStringsArriveAsTheyAre) {
  const std::string program =
      "(function () {\n  const window = {};\n  const console = {error() {}};\n"
      "  const document = {addEventListener() {}};\n" +
      std::string(page_bridge_script()) +
      "\n  const heard = [];\n"
      "  for (const tag of ['a', 'b']) {\n"
      "    window.zelko.listen('e', (p) => {\n"
      "      heard.push(tag + ':' + JSON.stringify(p));\n"
      "      if (p && typeof p === 'object') p.n = tag;\n"
      "      if (tag === 'a') throw new Error('a listener that fails');\n"
      "    });\n"
      "  }\n"
      "  const deliver = window.__zelkoDeliver;\n"
      "  deliver('e', '{\"n\":1}');\n"
      "  deliver('e', 'plain \"text\" \\\\ as it is', true);\n"
      "  deliver('e', '\"quoted\"');\n"
      "  deliver('e', 'not json');\n"
      "  deliver('e', '[1]', false);\n"
      "  return deliver.length + '|' + heard.join(' ');\n})()";
  const auto text = string_result(program);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "2|a:{\"n\":1} b:{\"n\":1}"
            " a:\"plain \\\"text\\\" \\\\ as it is\" b:\"plain \\\"text\\\" \\\\ as it is\""
            " a:\"quoted\" b:\"quoted\" a:[1] b:[1]");
}

// Only a payload that is one string with nothing escaped is handed over as its bytes.
TEST(PageBridgeMessages, OnlyAnUnescapedStringPayloadSkipsThePagesParse) {
  struct Case {
    std::string_view json;
    std::optional<std::string_view> text;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {"\"\xC3\xA9\xF0\x9F\x98\x80\"", "\xC3\xA9\xF0\x9F\x98\x80"},
      {R"("a\"b")", std::nullopt},
      {R"("a\nb")", std::nullopt},
      {R"("\u00e9")", std::nullopt},
      {R"("a","b")", std::nullopt},
      {R"({"a":"b"})", std::nullopt},
      {R"(["a"])", std::nullopt},
      {"\"", std::nullopt},
      {R"("open)", std::nullopt},
      {"12", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(unescaped_json_string(c.json), c.text);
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

// The count of the page's code units that the read text must account for, taken eight bytes
// at a time: every sequence length at every place in a word, and lone surrogates among them.
TEST(PageBridgeMessages, EverySequenceCountsWhereverItFallsInAWord) {
  struct Piece {
    const char* script;  // the piece as a JavaScript string literal
    const char* utf8;    // its bytes, or null for a lone surrogate
  };
  const Piece pieces[] = {
      {R"('x')", "x"},
      {R"('\u00e9')", "\xC3\xA9"},
      {R"('\u20ac')", "\xE2\x82\xAC"},
      {R"('\uD83D\uDE00')", "\xF0\x9F\x98\x80"},
      {R"('\uD800')", nullptr},
      {R"('\uDFFF')", nullptr},
  };
  JSCContext* context = kept_context();
  for (const auto& piece : pieces) {
    for (int before = 0; before < 17; ++before) {
      for (const int after : {0, 1, 7, 8, 13}) {
        const std::string script = "'a'.repeat(" + std::to_string(before) + ") + " + piece.script +
                                   " + '\\u00e9' + 'b'.repeat(" + std::to_string(after) + ")";
        SCOPED_TRACE(script);
        JSCValue* value = evaluate_in_kept_context(context, script.c_str());
        ASSERT_TRUE(jsc_value_is_string(value));
        std::optional<std::string> expected;
        if (piece.utf8)
          expected = std::string(before, 'a') + piece.utf8 + "\xC3\xA9" + std::string(after, 'b');
        EXPECT_EQ(page_string_bytes(value, 0), expected);
        g_object_unref(value);
      }
    }
  }
}

// WebKit does not take the caller's reference to the arguments of a call into the page
// (transfer none): a floating variant handed to it was never released, so every event's
// payload stayed in memory for the rest of the run. The payload holds them instead, one set
// for every window, and a reference WebKit takes keeps them past the payload.
TEST(PageBridgeEvents, ThePayloadHoldsItsArgumentsAndWebKitsReferenceOutlivesIt) {
  for (const std::string& json : {std::string(R"({"n":1})"), '"' + std::string(100000, 'x') + '"'}) {
    SCOPED_TRACE(json.substr(0, 10));
    GVariant* kept = nullptr;
    {
      EventPayload payload{std::string(json)};
      GVariant* arguments = payload.arguments("e");
      ASSERT_NE(arguments, nullptr);
      EXPECT_FALSE(g_variant_is_floating(arguments)) << "a reference nobody releases";
      EXPECT_EQ(payload.arguments("e"), arguments) << "made again for another window";
      EXPECT_EQ(payload.json(), json);
      kept = g_variant_ref(arguments);  // as WebKit does while the call is on its way
    }
    const char* text = nullptr;
    ASSERT_TRUE(g_variant_lookup(kept, "payload", "&s", &text));
    EXPECT_EQ(std::string_view(text).size(), json.front() == '"' ? json.size() - 2 : json.size());
    g_variant_unref(kept);
  }
}

}  // namespace
}  // namespace zelko::platform::gtk
