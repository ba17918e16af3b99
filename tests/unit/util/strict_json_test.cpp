#include "util/strict_json.hpp"

#include <gtest/gtest.h>

#include <optional>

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

}  // namespace
}  // namespace zelko
