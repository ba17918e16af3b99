#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "url/url.hpp"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct FormCase {
  const char* name;
  std::string input;
  Pairs expected;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }


class FormUrlencoded : public ::testing::TestWithParam<FormCase> {};

TEST_P(FormUrlencoded, ParsesPairs) {
  EXPECT_EQ(zelko::url::parse_form_urlencoded(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormUrlencoded,
    ::testing::Values(
        FormCase{"Empty", "", {}},
        FormCase{"EmptySequencesSkipped", "&&a=1&&", {{"a", "1"}}},
        FormCase{"NameWithoutEquals", "flag", {{"flag", ""}}},
        FormCase{"EmptyName", "=v", {{"", "v"}}},
        FormCase{"SplitsOnFirstEqualsOnly", "a=b=c", {{"a", "b=c"}}},
        FormCase{"PlusIsSpace", "q=a+b&x+y=1", {{"q", "a b"}, {"x y", "1"}}},
        // '+' becomes a space before percent-decoding, so an encoded plus stays a plus.
        FormCase{"EncodedPlusStays", "q=%2B", {{"q", "+"}}},
        FormCase{"PercentDecoded", "n%61me=caf%C3%A9", {{"name", "caf\xC3\xA9"}}},
        FormCase{"BadPercentKept", "a=%zz%4&b=100%", {{"a", "%zz%4"}, {"b", "100%"}}},
        FormCase{"InvalidUtf8Replaced", "a=%FF%C3", {{"a", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
        FormCase{"DuplicatesKeptInOrder", "k=2&k=1", {{"k", "2"}, {"k", "1"}}},
        FormCase{"DeepLinkQuery", "path=%2Fteam%2Fa%26b&utm=x%20y",
                 {{"path", "/team/a&b"}, {"utm", "x y"}}}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
