// Accessors the web-platform-tests tables do not reach: the host's kind, the numeric
// port and the path as segments.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

using zelko::url::HostKind;

// The port is an int so that -1 can mean none while 0 remains a port of its own, as in the Ipv6
// case.
struct ComponentCase {
  const char* name;
  std::string input;
  HostKind host_kind;
  int port;  // -1: none
  bool opaque_path;
  std::vector<std::string> segments;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ComponentCase& c, std::ostream* os) { *os << c.name; }

class Components : public ::testing::TestWithParam<ComponentCase> {};

TEST_P(Components, MatchTheInput) {
  const auto& param = GetParam();
  auto url = zelko::url::parse(param.input);
  ASSERT_TRUE(url.has_value()) << param.input;
  EXPECT_EQ(url->host_kind(), param.host_kind);
  // Tests whether the optional holds a value, not the value itself, so that port 0 is not taken
  // for a missing one.
  EXPECT_EQ(url->port_number() ? static_cast<int>(*url->port_number()) : -1, param.port);
  EXPECT_EQ(url->has_opaque_path(), param.opaque_path);
  std::vector<std::string> segments;
  for (auto segment : url->path_segments()) segments.emplace_back(segment);
  EXPECT_EQ(segments, param.segments);
}

// A trailing slash adds an empty last segment, so /a/b/ gives three, and an empty https path still
// counts as one empty segment. In the file case dir and the .. after it cancel out. In sc:/.//p
// the /. only keeps the path from being read as a host: the path itself is //p, which gives an
// empty segment and p. A port equal to the scheme's default is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, Components,
    ::testing::Values(
        ComponentCase{"Domain", "https://Example.COM:8443/a/b/", HostKind::Domain, 8443, false, {"a", "b", ""}},
        ComponentCase{"DefaultPortIsNull", "https://example.com:443", HostKind::Domain, -1, false, {""}},
        ComponentCase{"Ipv4", "http://0x7f.1/", HostKind::Ipv4, -1, false, {""}},
        ComponentCase{"Ipv6", "http://[::1]:0/x", HostKind::Ipv6, 0, false, {"x"}},
        ComponentCase{"Opaque", "sc://h%41st/", HostKind::Opaque, -1, false, {""}},
        ComponentCase{"EmptyFileHost", "file:///C:/dir/../f", HostKind::Empty, -1, false, {"C:", "f"}},
        ComponentCase{"NoHost", "sc:/a//b", HostKind::None, -1, false, {"a", "", "b"}},
        ComponentCase{"HostlessDoubleSlash", "sc:/.//p", HostKind::None, -1, false, {"", "p"}},
        ComponentCase{"OpaquePathHasNoSegments", "mailto:a@b", HostKind::None, -1, true, {}},
        ComponentCase{"EncodedSegmentsStayEncoded", "https://h/%2F/a%20b", HostKind::Domain, -1, false,
                      {"%2F", "a%20b"}}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(ParseError, DescribesEveryKind) {
  // The kinds are listed by hand, so a new one is covered only once it is added here.
  for (auto error : {zelko::url::ParseError::MissingScheme, zelko::url::ParseError::InvalidHost,
                     zelko::url::ParseError::InvalidPort, zelko::url::ParseError::MissingHost,
                     zelko::url::ParseError::TooLong}) {
    EXPECT_FALSE(zelko::url::describe(error).empty());
  }
  EXPECT_EQ(zelko::url::parse("no-scheme").error(), zelko::url::ParseError::MissingScheme);
  // Ports are 16-bit, so 65535 is the highest and 99999 is out of range.
  EXPECT_EQ(zelko::url::parse("http://h:99999/").error(), zelko::url::ParseError::InvalidPort);
  EXPECT_EQ(zelko::url::parse("http://a b/").error(), zelko::url::ParseError::InvalidHost);
  // There is a user name but nothing after the @, and http requires a host.
  EXPECT_EQ(zelko::url::parse("http://user@/").error(), zelko::url::ParseError::MissingHost);
}

// A NUL in a non-ASCII domain used to end the domain early (the IDNA code took C strings), so
// "0X\0c0.0250.01" in full-width forms parsed as the IPv4 address 0.168.0.1.
TEST(ParseError, NulInUnicodeDomainIsInvalid) {
  // The NUL is written as %00 because a raw one would end the C string early; percent-decoding the
  // host brings it back. Each domain also holds a non-ASCII character, which sends it through the
  // IDNA code.
  for (const char* input : {"http://\uFF10\uFF38%00\uFF43\uFF10\uFF0E\uFF10\uFF12\uFF15\uFF10\uFF0E\uFF10\uFF11",
                            "file://loc\U0001D400%00st/usr/bin", "https://\u00E9%00.com/"}) {
    auto url = zelko::url::parse(input);
    // The message is evaluated only when the check fails, which is when url holds a value, so
    // href() can be called there.
    EXPECT_FALSE(url.has_value()) << input << " parsed as " << url->href();
  }
}

// Domain to ASCII where the web-platform-tests data has no case.
TEST(UnicodeDomain, ToAscii) {
  // The sharp s case also shows that the letter is kept and not turned into ss: the expected name
  // is the Punycode form of two sharp s.
  struct {
    const char* why;
    std::string input;
    std::string hostname;
  } cases[] = {
      {"mapping and Punycode outgrow the first output buffer", "https://\u337F\u3316\u3336/",
       "xn--ncke2c8a6e6b0ddl5mf4263gjmzbnw0a1s7c"},
      {"every capital sharp s becomes sharp s", "https://\u1E9E\u1E9E.de/", "xn--zcaa.de"},
  };
  for (const auto& c : cases) {
    auto url = zelko::url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.why;
    EXPECT_EQ(url->hostname(), c.hostname) << c.why;
  }
}

// Offsets are 32-bit; oversized input must be refused rather than wrap them.
TEST(ParseError, OversizedInputRefused) {
  // The prefix adds ten characters to a filling that already has the maximum size, so the input is
  // over the limit whatever that limit is.
  std::string huge = "https://h/" + std::string(zelko::url::kMaxInputSize, 'a');
  EXPECT_EQ(zelko::url::parse(huge).error(), zelko::url::ParseError::TooLong);
  auto url = zelko::url::parse("https://h/p");
  ASSERT_TRUE(url.has_value());
  // The setters have to refuse before they change anything: after all three the address is still
  // the one that was parsed.
  EXPECT_EQ(url->set_hash(huge), zelko::url::SetOutcome::Ignored);
  EXPECT_EQ(url->set_search(huge), zelko::url::SetOutcome::Ignored);
  EXPECT_EQ(url->set_pathname(huge), zelko::url::SetOutcome::Ignored);
  EXPECT_EQ(url->href(), "https://h/p");
}

}  // namespace
