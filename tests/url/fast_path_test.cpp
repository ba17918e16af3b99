// parse() reads ordinary URLs in a single pass and everything else with the state machine;
// both must give the same URL, component by component, for every input.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "realistic_urls.hpp"
#include "url/parse_detail.hpp"
#include "url/url.hpp"
#include "wpt_data.hpp"

namespace {

using zelko::url::ParseError;
using zelko::url::Url;

// Every getter, so a wrong offset shows even when the href is right.
void expect_same(const std::expected<Url, ParseError>& fast, const std::expected<Url, ParseError>& full,
                 const std::string& input) {
  SCOPED_TRACE(input);
  ASSERT_EQ(fast.has_value(), full.has_value());
  if (!full) {
    EXPECT_EQ(fast.error(), full.error());
    return;
  }
  EXPECT_EQ(fast->href(), full->href());
  EXPECT_EQ(fast->scheme(), full->scheme());
  EXPECT_EQ(fast->is_special(), full->is_special());
  EXPECT_EQ(fast->username(), full->username());
  EXPECT_EQ(fast->password(), full->password());
  EXPECT_EQ(fast->host_kind(), full->host_kind());
  EXPECT_EQ(fast->hostname(), full->hostname());
  EXPECT_EQ(fast->host(), full->host());
  EXPECT_EQ(fast->port(), full->port());
  EXPECT_EQ(fast->port_number(), full->port_number());
  EXPECT_EQ(fast->has_opaque_path(), full->has_opaque_path());
  EXPECT_EQ(fast->pathname(), full->pathname());
  EXPECT_EQ(fast->path_segments(), full->path_segments());
  EXPECT_EQ(fast->query(), full->query());
  EXPECT_EQ(fast->fragment(), full->fragment());
  EXPECT_EQ(fast->origin(), full->origin());
}

void expect_same_parse(const std::string& input, const Url* base = nullptr) {
  expect_same(zelko::url::parse(input, base), zelko::url::detail::parse_with_state_machine(input, base), input);
}

TEST(SinglePass, MatchesStateMachineOnOrdinaryUrls) {
  for (const std::string& input : zelko::url::testing::realistic_urls()) expect_same_parse(input);
}

TEST(SinglePass, MatchesStateMachineOnWptInputs) {
  auto data = zelko::url::testing::load_wpt_json(ZELKO_WPT_URL_DIR "/urltestdata.json");
  if (!data.is_array()) GTEST_SKIP() << "no web-platform-tests data in " ZELKO_WPT_URL_DIR;
  for (const auto& test : data) {
    if (!test.is_object()) continue;
    std::optional<Url> base;
    if (test.contains("base") && test["base"].is_string()) {
      auto parsed = zelko::url::parse(test["base"].get<std::string>());
      if (parsed) base = *parsed;
    }
    expect_same_parse(test["input"].get<std::string>(), base ? &*base : nullptr);
  }
}

// Inputs at the edges of what the single pass takes, each next to the case it must leave
// to the state machine.
TEST(SinglePass, MatchesStateMachineAtItsEdges) {
  for (const char* input : {
           "https://EXAMPLE.com/A", "HTTPS://h", "https://h?q", "https://h#f", "https://h:8080", "https://h:443/",
           "https://h:0443/", "http://h:80", "ws://h:80/", "wss://h:443/", "ftp://h:21/x", "https://h:/",
           "https://h:65535/", "https://h:65536/", "https://h:8x/", "https://h.:1/", "https://a.1./", "https://h..x/", "https://.h/",
           "https://a.b.c1/", "https://1.2.3.4/", "https://a.0x1/", "https://a.b1/", "https://xn--a.com/",
           "https://a.xn--b/", "https://axn--b.com/", "https://u@h/", "https://h\\p", "https:///h", "https:h",
           "https://h/a\tb", "https://h/a\nb?c\rd", "https://h/%2e/b", "https://h/.%2E/b", "https://h/./b",
           "https://h/../b", "https://h/.a/..b/c.", "https://h/a b/\"<>^`{}|?'a b\"#`a b", "https://h/\xC3\xA9?\xC3\xA9#\xC3\xA9",
           "https://h/\xFF\xC3?\xE2\x82#\xF0\x9F", "https://h/\x01\x7F", "https://h_x/", "https://h%41/",
           "https://m\xC3\xBC.de/", "file://h/x", "sc://h/x", "https://h/a//b/", "https://h?a#b?c#d", "https://h#a#b",
       }) {
    expect_same_parse(input);
  }
  // A base does not change an absolute URL, whichever path reads it.
  auto base = zelko::url::parse("https://base.example/dir/file?q#f");
  ASSERT_TRUE(base.has_value());
  for (const char* input : {"https://h/x", "https:x", "https:/x", "//h/x", "http://h/x"}) expect_same_parse(input, &*base);
}

}  // namespace
