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

TEST(AsciiLowercase, ChangesOnlyAToZ) {
  EXPECT_EQ(ascii_lowercase("Set-Cookie: GMT @[`{ 09"), "set-cookie: gmt @[`{ 09");
  EXPECT_EQ(ascii_lowercase("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // UTF-8 stays
}

}  // namespace
}  // namespace zelko
