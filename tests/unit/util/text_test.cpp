#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace zelko {
namespace {

using namespace std::string_view_literals;

TEST(Utf8, AcceptsWellFormedTextAndRefusesEveryIllFormedSequence) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  for (const auto& c : std::vector<Case>{
           {""sv, true},
           {"plain ASCII past one eight-byte block"sv, true},
           {"\xC2\x80\xDF\xBF"sv, true},          // two-byte bounds
           {"\xE0\xA0\x80\xED\x9F\xBF"sv, true},  // three-byte bounds around the gaps
           {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"sv, true},
           {"\xC0\xAF"sv, false},          // overlong
           {"\xE0\x9F\xBF"sv, false},      // overlong
           {"\xED\xA0\x80"sv, false},      // surrogate
           {"\xF4\x90\x80\x80"sv, false},  // above U+10FFFF
           {"\xF5\x80\x80\x80"sv, false},
           {"\x80"sv, false},              // stray continuation
           {"abcdefgh\xE2\x82"sv, false},  // cut short after an ASCII block
           {"\xE2\x28\xA1"sv, false},      // third byte not a continuation
           {"nul\0inside"sv, true},
       }) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(std::string(c.text));
  }
}

// Each ill-formed run becomes one U+FFFD: the lead byte with the continuations that were
// still possible, and the byte that broke the run starts the next one.
TEST(Utf8, ReplacesEachIllFormedPrefixWithOneReplacementCharacter) {
  constexpr std::string_view kR = "\xEF\xBF\xBD";
  struct Case {
    std::string_view text;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{
           {""sv, ""},
           {"caf\xC3\xA9 \xF0\x9F\x98\x80"sv, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
           {"\x80"sv, std::string(kR)},
           {"\xC0\xAF"sv, std::string(kR) + std::string(kR)},          // overlong: two
           {"\xED\xA0\x80"sv, std::string(kR) + std::string(kR) + std::string(kR)},  // surrogate
           {"\xF0\x9F\x98"sv, std::string(kR)},                       // cut short: one
           {"\xE2\x28\xA1"sv, std::string(kR) + "(" + std::string(kR)},
           {"a\xF4\x90" "b"sv, "a" + std::string(kR) + std::string(kR) + "b"},
           {"\xFFok"sv, std::string(kR) + "ok"},
           {"nul\0inside"sv, std::string("nul\0inside"sv)},
       }) {
    const auto replaced = replace_invalid_utf8(c.text);
    EXPECT_EQ(replaced, c.expected) << testing::PrintToString(std::string(c.text));
    EXPECT_TRUE(is_valid_utf8(replaced));
  }
}

TEST(AsciiLowercase, ChangesOnlyAToZ) {
  EXPECT_EQ(ascii_lowercase("Set-Cookie: GMT @[`{ 09"), "set-cookie: gmt @[`{ 09");
  EXPECT_EQ(ascii_lowercase("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // UTF-8 stays
}

}  // namespace
}  // namespace zelko
