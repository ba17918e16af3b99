/*
 * Tests reading, writing and ordering of version texts by the rules of semantic versioning. The
 * ordering tests go through parsed(), which reports a text that does not parse, while the refusal
 * test looks at the error of parse_version itself. Each refused text is paired with the exact
 * reason expected, so the tests also fix which rule is reported.
 */
#include "update/version.hpp"

#include <gtest/gtest.h>

#include <iterator>

#include "support/error_of.hpp"

namespace zelko::update {
namespace {

// Falls back to an empty Version after reporting the failure, so the remaining comparisons of a
// test still run.
Version parsed(std::string_view text) {
  auto version = parse_version(text);
  EXPECT_TRUE(version) << text << ": " << testing::error_of(version);
  return version.value_or(Version{});
}

// The chain of semver.org item 11, with the release-number steps before it: each text takes
// precedence over every one before it.
TEST(UpdateVersion, PrecedenceChain) {
  // Neighbours differ by one rule: 9 before 10 compares as numbers, numbers come before words,
  // rc.1 before the longer rc.1.0, and a pre-release before its release. The last major number is
  // the largest that fits in 64 bits.
  const char* const chain[] = {
      "0.9.99",       "1.0.0-0",     "1.0.0-9",      "1.0.0-10",     "1.0.0-alpha",
      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",   "1.0.0-rc.1.0", "1.0.0",        "1.0.1",        "1.1.0",
      "2.0.0",        "2.0.10",       "10.0.0",       "18446744073709551615.0.0",
  };
  for (std::size_t i = 0; i < std::size(chain); ++i) {
    // Compares every pair in both directions and each text with itself, so the positions in the
    // chain give the expected order: 2 against 5 is less, 5 against 5 equal.
    for (std::size_t j = 0; j < std::size(chain); ++j) {
      const auto order = compare_precedence(parsed(chain[i]), parsed(chain[j]));
      EXPECT_EQ(order, i <=> j) << chain[i] << " against " << chain[j];
      EXPECT_EQ(is_newer(parsed(chain[i]), parsed(chain[j])), i > j) << chain[i] << " against " << chain[j];
    }
  }
}

TEST(UpdateVersion, BuildMetadataHasNoPrecedence) {
  const struct {
    const char* a;
    const char* b;
  } cases[] = {
      {"1.0.0+build.1", "1.0.0"},
      {"1.0.0+001", "1.0.0+exp.sha.5114f85"},
      {"1.0.0-beta+x.7", "1.0.0-beta"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_precedence(parsed(c.a), parsed(c.b)), std::strong_ordering::equal) << c.a;
    EXPECT_FALSE(is_newer(parsed(c.a), parsed(c.b))) << c.a;
    EXPECT_FALSE(is_newer(parsed(c.b), parsed(c.a))) << c.a;
  }
}

TEST(UpdateVersion, ReadsTheParts) {
  // Only the first hyphen starts the pre-release, so "x-y" stays one identifier. Build identifiers
  // are kept as text, which is why "007" is allowed and keeps its zeros.
  const auto version = parsed("1.20.300-rc.0.x-y+build.007");
  EXPECT_EQ(version.major, 1u);
  EXPECT_EQ(version.minor, 20u);
  EXPECT_EQ(version.patch, 300u);
  EXPECT_EQ(version.pre_release, (std::vector<std::string>{"rc", "0", "x-y"}));
  EXPECT_EQ(version.build, (std::vector<std::string>{"build", "007"}));
  EXPECT_EQ(format_version(version), "1.20.300-rc.0.x-y+build.007");
  EXPECT_EQ(format_version(parsed("0.2.16")), "0.2.16");
  EXPECT_EQ(parsed("1.0.0--").pre_release, (std::vector<std::string>{"-"}));
}

TEST(UpdateVersion, RefusesInvalidTexts) {
  const struct {
    // A std::string and not a plain pointer, because one case holds a zero byte that would
    // otherwise end the text and leave a valid 1.0.0.
    std::string text;
    const char* error;
  } cases[] = {
      {"", "the text is empty"},
      {"1.0", "the version does not have exactly a major, minor and patch number"},
      {"1.0.0.0", "the version does not have exactly a major, minor and patch number"},
      {"01.0.0", "a numeric identifier has a leading zero"},
      {"1.00.0", "a numeric identifier has a leading zero"},
      {"1.0.0-01", "a numeric identifier has a leading zero"},
      {"1.0.0-rc.00", "a numeric identifier has a leading zero"},
      {"1..0", "an identifier is empty"},
      {"1.0.0-", "an identifier is empty"},
      {"1.0.0-rc..1", "an identifier is empty"},
      {"1.0.0-rc.", "an identifier is empty"},
      {"1.0.0+", "an identifier is empty"},
      {"1.0.0+a..b", "an identifier is empty"},
      {"v1.0.0", "a major, minor or patch number is not a number"},
      {"1.0.x", "a major, minor or patch number is not a number"},
      {"1.0.0-rc_1", "an identifier holds a character other than 0-9, A-Z, a-z and -"},
      {"1.0.0-r\xC3\xA9", "an identifier holds a character other than 0-9, A-Z, a-z and -"},
      {" 1.0.0", "an identifier holds a character other than 0-9, A-Z, a-z and -"},
      {"1.0.0 ", "an identifier holds a character other than 0-9, A-Z, a-z and -"},
      {"1.0.0+a+b", "an identifier holds a character other than 0-9, A-Z, a-z and -"},
      {std::string("1.0.0\0", 6), "an identifier holds a character other than 0-9, A-Z, a-z and -"},
      {"18446744073709551616.0.0", "a major, minor or patch number is too large"},
      {"1.0.0-" + std::string(kMaxVersionLength - 5, 'a'), "the text is too long"},
  };
  // "1.0.0-" has 6 characters, so the last case, with the cap less 5 letters, is one character
  // over the cap; the text below, with the cap less 6, meets it exactly.
  for (const auto& c : cases) EXPECT_EQ(testing::error_of(parse_version(c.text)), c.error) << c.text;
  EXPECT_TRUE(parse_version("1.0.0-" + std::string(kMaxVersionLength - 6, 'a')))
      << "a text of exactly the cap is read";
}

}  // namespace
}  // namespace zelko::update
