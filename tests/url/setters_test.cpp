// The setters' refusals and the component bookkeeping that the WPT setter tables do not
// observe directly (offsets after a change, query/fragment null versus empty).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "url/url.hpp"

namespace {

using zelko::url::SetOutcome;
using zelko::url::Url;

Url must_parse(const std::string& text) {
  auto url = zelko::url::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url.value_or(*zelko::url::parse("about:blank"));
}

struct ProtocolCase {
  const char* name;
  std::string href;
  std::string value;
  SetOutcome outcome;
  std::string href_after;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ProtocolCase& c, std::ostream* os) { *os << c.name; }


class ProtocolSetter : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(ProtocolSetter, AppliesOrRefuses) {
  const auto& param = GetParam();
  Url url = must_parse(param.href);
  EXPECT_EQ(url.set_protocol(param.value), param.outcome);
  EXPECT_EQ(url.href(), param.href_after);
  // Offsets must still match the serialisation after the change.
  auto reparsed = zelko::url::parse(url.href());
  ASSERT_TRUE(reparsed.has_value());
  EXPECT_EQ(url.host(), reparsed->host());
  EXPECT_EQ(url.port(), reparsed->port());
  EXPECT_EQ(url.pathname(), reparsed->pathname());
  EXPECT_EQ(url.search(), reparsed->search());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProtocolSetter,
    ::testing::Values(
        ProtocolCase{"SpecialToSpecial", "http://h:8080/p?q", "https", SetOutcome::Applied, "https://h:8080/p?q"},
        ProtocolCase{"DefaultPortDropped", "http://h:443/p", "https:", SetOutcome::Applied, "https://h/p"},
        ProtocolCase{"RestAfterColonIgnored", "http://h/", "wss:x//", SetOutcome::Applied, "wss://h/"},
        ProtocolCase{"SpecialToNonSpecialRefused", "http://h/", "sc", SetOutcome::Ignored, "http://h/"},
        ProtocolCase{"NonSpecialToSpecialRefused", "sc://h/", "http", SetOutcome::Ignored, "sc://h/"},
        ProtocolCase{"FileWithCredentialsRefused", "http://u@h/", "file", SetOutcome::Ignored, "http://u@h/"},
        ProtocolCase{"FileWithPortRefused", "http://h:81/", "file", SetOutcome::Ignored, "http://h:81/"},
        ProtocolCase{"EmptyHostFileRefused", "file:///x", "http", SetOutcome::Ignored, "file:///x"},
        ProtocolCase{"InvalidSchemeRefused", "http://h/", "ht tp", SetOutcome::Ignored, "http://h/"},
        ProtocolCase{"LeadingDigitRefused", "http://h/", "1http", SetOutcome::Ignored, "http://h/"}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(PathnameSetter, RefusedForOpaquePath) {
  Url url = must_parse("mailto:someone@example.com?subject=x");
  EXPECT_EQ(url.set_pathname("/other"), SetOutcome::Ignored);
  EXPECT_EQ(url.href(), "mailto:someone@example.com?subject=x");
}

TEST(PathnameSetter, KeepsQueryAndFragmentOffsets) {
  Url url = must_parse("https://h/a/b?q=1#frag");
  EXPECT_EQ(url.set_pathname("/x/../y z"), SetOutcome::Applied);
  EXPECT_EQ(url.href(), "https://h/y%20z?q=1#frag");
  EXPECT_EQ(url.pathname(), "/y%20z");
  EXPECT_EQ(url.search(), "?q=1");
  EXPECT_EQ(url.hash(), "#frag");
}

TEST(PathnameSetter, DotSlashPrefixForHostlessDoubleSlashPath) {
  Url url = must_parse("web+demo:/a");
  EXPECT_EQ(url.set_pathname("//p"), SetOutcome::Applied);
  EXPECT_EQ(url.href(), "web+demo:/.//p");
  EXPECT_EQ(url.pathname(), "//p");
}

struct QueryFragmentCase {
  const char* name;
  std::string href;
  std::string search;
  std::string hash;
  std::string href_after;
  bool query_null;
  bool fragment_null;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const QueryFragmentCase& c, std::ostream* os) { *os << c.name; }


class QueryAndFragmentSetters : public ::testing::TestWithParam<QueryFragmentCase> {};

// An empty value removes the component; "?" or "#" alone keeps it, empty.
TEST_P(QueryAndFragmentSetters, NullVersusEmpty) {
  const auto& param = GetParam();
  Url url = must_parse(param.href);
  EXPECT_EQ(url.set_search(param.search), SetOutcome::Applied);
  EXPECT_EQ(url.set_hash(param.hash), SetOutcome::Applied);
  EXPECT_EQ(url.href(), param.href_after);
  EXPECT_EQ(!url.query().has_value(), param.query_null);
  EXPECT_EQ(!url.fragment().has_value(), param.fragment_null);
  EXPECT_EQ(url.search(), "");
  EXPECT_EQ(url.hash(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueryAndFragmentSetters,
    ::testing::Values(
        QueryFragmentCase{"BothRemoved", "https://h/p?q#f", "", "", "https://h/p", true, true},
        QueryFragmentCase{"BothEmpty", "https://h/p?q#f", "?", "#", "https://h/p?#", false, false},
        QueryFragmentCase{"OpaquePathKeepsEncodedSpace", "sc:a ?q#f", "", "", "sc:a%20", true, true}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
