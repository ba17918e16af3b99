#include "util/strict_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace zelko {
namespace {

std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(StrictJson, RefusesRepeatedKeysAndWhatIsTooBigOrTooDeep) {
  struct Case {
    std::string text;
    JsonLimits limits;
    std::optional<JsonProblem> problem;  // none: accepted
    std::string duplicate_key = {};
    std::size_t duplicate_depth = 0;
  };
  const JsonLimits two_deep{.max_depth = 2};
  const Case cases[] = {
      {R"({"a":1,"b":{"a":2}})", {}, std::nullopt},
      {"not json", {}, JsonProblem::NotJson},
      {R"({"a":1,"a":2})", {}, JsonProblem::DuplicateKey, "a", 1},
      // The outermost repeat is the one reported, wherever it stands.
      {R"({"x":{"b":1,"b":2},"a":1,"a":2})", {}, JsonProblem::DuplicateKey, "a", 1},
      {R"({"x":{"b":1,"b":2}})", {}, JsonProblem::DuplicateKey, "b", 2},
      // The empty key is a key like any other.
      {R"({"":1,"":2})", {}, JsonProblem::DuplicateKey, "", 1},
      {R"({"x":{"":1,"":2},"a":1,"a":2})", {}, JsonProblem::DuplicateKey, "a", 1},
      // Depth is counted up to the cap exactly; brackets inside strings do not count.
      {nested(2), two_deep, std::nullopt},
      {nested(3), two_deep, JsonProblem::TooDeep},
      {R"({"a":[]})", two_deep, std::nullopt},
      {R"({"a":[{}]})", two_deep, JsonProblem::TooDeep},
      {nested(2, R"("[[[{{")"), two_deep, std::nullopt},
      {nested(2, R"("\"[[[\\")"), two_deep, std::nullopt},
      {nested(2, R"("\\",[[)"), two_deep, JsonProblem::TooDeep},
      // A deep text is refused before any tree is built for it.
      {nested(200'000), {}, JsonProblem::TooDeep},
      {std::string(200'000, '{'), {}, JsonProblem::TooDeep},
      {"]]][[[", two_deep, JsonProblem::NotJson},
      {R"("12345678")", {.max_bytes = 10}, std::nullopt},
      {R"("123456789")", {.max_bytes = 10}, JsonProblem::TooLarge},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_strict_json(c.text, c.limits);
    const auto shown = c.text.substr(0, 40);
    if (!c.problem) {
      EXPECT_TRUE(parsed) << shown;
      continue;
    }
    ASSERT_FALSE(parsed) << shown;
    EXPECT_EQ(parsed.error().problem, *c.problem) << shown;
    EXPECT_EQ(parsed.error().duplicate_key, c.duplicate_key) << shown;
    EXPECT_EQ(parsed.error().duplicate_depth, c.duplicate_depth) << shown;
  }
}

TEST(StrictJson, CappedReadingKeepsTheLastOfARepeatedKeyUnderTheSameCaps) {
  const auto parsed = parse_capped_json(R"({"a":1,"a":2})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->at("a"), 2);
  ASSERT_FALSE(parse_capped_json(nested(200'000)));
  EXPECT_EQ(parse_capped_json(nested(200'000)).error().problem, JsonProblem::TooDeep);
  EXPECT_EQ(parse_capped_json("[1]", {.max_bytes = 2}).error().problem, JsonProblem::TooLarge);
}

// The same value down to the kind of number, which == does not compare (0u == 0, 0.0 == -0.0).
bool same(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type() || a != b) return false;
  if (a.is_number_float()) return std::signbit(a.get<double>()) == std::signbit(b.get<double>());
  if (a.is_array() || a.is_object()) {
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if ((a.is_object() && i.key() != j.key()) || !same(*i, *j)) return false;
  }
  return true;
}

// The fast reader must accept exactly what nlohmann's reader accepts and give the same
// value, on the texts where two readers tend to disagree.
TEST(StrictJson, AgreesWithTheLenientReaderOnOddTexts) {
  using namespace std::string_literals;
  const std::string texts[] = {
      // Surrogates: paired, alone, reversed, followed by something else, in a key.
      R"(["\ud83d\ude00"])", R"(["\ud800"])", R"(["\udc00"])", R"(["\uDFFF\uD800"])",
      R"(["\ud800\u0041"])", R"(["\ud800x"])", R"({"\udc00":1})", R"(["\\ud800"])",
      R"(["\ud800\udbff"])", R"(["\udbff\udfff"])", R"(["\ud800\ue000"])", R"(["\ud800\uffff"])",
      R"(["\ud800\n"])", R"(["\ud800\"])", R"(["\ud800\u"])", R"(["\ud800\udc0"])",
      R"(["\u0000\u001f\/\b\f\n\r\t\"\\"])",
      // UTF-8: valid, a lone continuation, truncated, overlong, an encoded surrogate, too high.
      "[\"caf\xc3\xa9 \xf0\x9f\x98\x80\"]", "[\"\x80\"]", "[\"\xc3\"]", "[\"\xc0\xaf\"]",
      "[\"\xed\xa0\x80\"]", "[\"\xf4\x90\x80\x80\"]", "{\"\xff\":1}", "[1]\xff",
      // Raw controls and DEL in strings, NUL inside and outside.
      "[\"a\x01" "b\"]", "[\"\tb\"]", "[\"\x7f\"]", "[\"a\0b\"]"s, "[1]\0"s, "\0[1]"s,
      // Numbers: edges of 64 bits, beyond, negative zero, out of range, odd forms.
      "[0,-0,-0.0,0.0,0e0,-0e0,1E2,1e-2]", "[9223372036854775807,9223372036854775808]",
      "[18446744073709551615,18446744073709551616]", "[-9223372036854775808]",
      "[-9223372036854775809]", "[123456789012345678901234567890]", "[1e400]", "[-1e400]",
      "[1e-400]", "[-1e-400]", "[1.7976931348623157e308]", "[4.9e-324]", "[0.1,1.5,-2.25e-3]",
      "[01]", "[1.]", "[.5]", "[+1]", "[1e]", "[-]", "[0x10]", "[NaN]", "[Infinity]",
      // Literals and structure.
      "true", "null", "false", "\"s\"", "42", "[tru]", "[truex]", "[nul]", "[1,]", "{\"a\":1,}",
      "{\"a\"}", "{\"a\" 1}", "{1:2}", "[1 2]", "{}", "[]", "[[[[[]]]]]", "{\"\":{\"\":[]}}",
      // Around the text: trailing bytes, whitespace, a byte order mark, nothing.
      "1 2", "{} x", "[]]", "[] ", " \t\r\n[] \n", "\f[]", "\xef\xbb\xbf{}", "\xef\xbb\xbf",
      "\xef\xbb{}", "", " ", "// c\n[]", "[]/**/",
  };
  for (const auto& text : texts) {
    const auto reference = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    // Also from a string with room after the text, which is read where it lies.
    std::string roomy;
    roomy.reserve(text.size() + kJsonReadPadding);
    roomy = text;
    for (const auto& parsed :
         {parse_strict_json(text), parse_capped_json(text), parse_strict_json(roomy)}) {
      if (reference.is_discarded()) {
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().problem, JsonProblem::NotJson) << text;
      } else {
        ASSERT_TRUE(parsed) << text;
        EXPECT_TRUE(same(*parsed, reference)) << text << " read as " << parsed->dump();
      }
    }
  }
}

}  // namespace
}  // namespace zelko
