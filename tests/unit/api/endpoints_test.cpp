#include "api/endpoints.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace zelko::api {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kInvalidPath = "The native API path is not valid";
constexpr std::string_view kOutside = "The native API path is outside the Zelko API boundary";
constexpr std::string_view kInvalidBase = "The native API base URL is invalid";

ApiEndpoints endpoints(ApiEnvironment environment) {
  return {environment, "api.example.test", "staging-api.example.test", "https://app.example.test"};
}

// Sets ZELKO_DEV_API_PORT (or unsets it) for one test and puts the old value back.
class DevPort {
 public:
  explicit DevPort(std::optional<std::string> value) {
    if (const char* old = std::getenv(kDevApiPortVariable)) saved_ = old;
    value ? setenv(kDevApiPortVariable, value->c_str(), 1) : unsetenv(kDevApiPortVariable);
  }
  ~DevPort() {
    saved_ ? setenv(kDevApiPortVariable, saved_->c_str(), 1) : unsetenv(kDevApiPortVariable);
  }

 private:
  std::optional<std::string> saved_;
};

struct UrlCase {
  std::string_view input;
  std::string_view expected;  // the href, or the error text when `fails`
  bool fails = false;
};

void expect_resolution(const UrlCase& c, const ApiEndpoints& api) {
  SCOPED_TRACE(testing::Message() << "input: " << c.input);
  const auto result = native_api_url(c.input, api);
  if (c.fails) {
    ASSERT_FALSE(result.has_value()) << result->href();
    EXPECT_EQ(result.error(), c.expected);
  } else {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->href(), c.expected);
  }
}

TEST(NativeApiUrl, ResolvesPathsUnderThePrefixAgainstTheBase) {
  const UrlCase cases[] = {
      {"/api/zelko/notifications/feed?after=10", "https://api.example.test/notifications/feed?after=10"},
      {"/api/zelko/me", "https://api.example.test/me"},
      {"/api/zelko/Me", "https://api.example.test/Me"},
      // Characters a path cannot hold are percent-encoded by the resolution.
      {"/api/zelko/a b/\xC3\xBC", "https://api.example.test/a%20b/%C3%BC"},
      {"/api/zelko/a%20b", "https://api.example.test/a%20b"},
      // Only the first "?" splits; the query is encoded by the query rules.
      {"/api/zelko/me?a=1?b=2", "https://api.example.test/me?a=1?b=2"},
      {"/api/zelko/me??a", "https://api.example.test/me??a"},
      {"/api/zelko/me?q=a b'\"<", "https://api.example.test/me?q=a%20b%27%22%3C"},
      // The query is not inspected for escapes.
      {"/api/zelko/me?q=%2e%2E%2f%5C", "https://api.example.test/me?q=%2e%2E%2f%5C"},
      // A scheme of the same kind as the base stays relative, so on the API host.
      {"/api/zelko/https:other", "https://api.example.test/other"},
      // Spaces inside the path and at the ends of the query are encoded, not trimmed.
      {"/api/zelko/a b?q= x", "https://api.example.test/a%20b?q=%20x"},
      {"/api/zelko/a?q=x ?", "https://api.example.test/a?q=x%20?"},
  };
  for (const auto& c : cases) expect_resolution(c, endpoints(ApiEnvironment::Production));
}

TEST(NativeApiUrl, AnEmptyQueryLeavesNoQueryAtAll) {
  const auto result = native_api_url("/api/zelko/session?", endpoints(ApiEnvironment::Production));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->href(), "https://api.example.test/session");
  EXPECT_FALSE(result->query().has_value());
}

TEST(NativeApiUrl, RefusesPathsOutsideThePrefix) {
  const UrlCase cases[] = {
      {"/api/zelko", kOutside, true},
      {"/API/zelko/me", kOutside, true},
      {"/api/Zelko/me", kOutside, true},
      {"api/zelko/me", kOutside, true},
      {"", kOutside, true},
      {"/api/other/me", kOutside, true},
      {"https://api.example.test/api/zelko/me", kOutside, true},
      // The prefix is looked for before the query only.
      {"/me?/api/zelko/x", kOutside, true},
      {"?/api/zelko/me", kOutside, true},
  };
  for (const auto& c : cases) expect_resolution(c, endpoints(ApiEnvironment::Production));
}

TEST(NativeApiUrl, RefusesForbiddenCharactersAndUnsafeSegments) {
  const UrlCase cases[] = {
      {"/api/zelko/", kInvalidPath, true},
      {"/api/zelko/me/", kInvalidPath, true},
      {"/api/zelko//me", kInvalidPath, true},
      {"/api/zelko/a//b", kInvalidPath, true},
      {"/api/zelko/./me", kInvalidPath, true},
      {"/api/zelko/a/../me", kInvalidPath, true},
      {"/api/zelko/..", kInvalidPath, true},
      {"/api/zelko/a/.", kInvalidPath, true},
      {"/api/zelko/a%2Fb", kInvalidPath, true},
      {"/api/zelko/a%2fb", kInvalidPath, true},
      {"/api/zelko/a%2e%2e", kInvalidPath, true},
      {"/api/zelko/%2E%2e/me", kInvalidPath, true},
      {"/api/zelko/a%5cb", kInvalidPath, true},
      {"/api/zelko/a%5Cb", kInvalidPath, true},
      // "#", backslash and NUL anywhere, the query included, and before the prefix check.
      {"/api/zelko/me#top", kInvalidPath, true},
      {"/api/zelko/me?a=#", kInvalidPath, true},
      {"/api/zelko/a\\b", kInvalidPath, true},
      {"/api/zelko/me?a=\\", kInvalidPath, true},
      {"/api/zelko/me\0x"sv, kInvalidPath, true},
      {"/api/zelko/me?a=\0"sv, kInvalidPath, true},
      {"/elsewhere#", kInvalidPath, true},
      // A remainder with a scheme of its own.
      {"/api/zelko/http:other", kInvalidPath, true},
      {"/api/zelko/javascript:alert(1)", kInvalidPath, true},
      {"/api/zelko/wss:other", kInvalidPath, true},
      // The parser drops tab, LF and CR anywhere and trims controls and spaces at the ends,
      // so text holding them would be checked as one thing and requested as another.
      {"/api/zelko/ /\t/evil.test", kInvalidPath, true},
      {"/api/zelko/\n/\n/evil.test", kInvalidPath, true},
      {"/api/zelko/ /\t/api.example.test:444/x", kInvalidPath, true},
      {"/api/zelko/a%2\tFb", kInvalidPath, true},
      {"/api/zelko/x/.\t./admin", kInvalidPath, true},
      {"/api/zelko/a/\t/b", kInvalidPath, true},
      {"/api/zelko/https:\t/\t/user:secret@api.example.test/me", kInvalidPath, true},
      {"/api/zelko/me?a=\r\nb", kInvalidPath, true},
      {"/api/zelko/me?a=\x01", kInvalidPath, true},
      {"/api/zelko/me\x1F", kInvalidPath, true},
      {"\t/api/zelko/me", kInvalidPath, true},
      // A space at either end of the input, or of the part resolved as the path.
      {"/api/zelko/ ", kInvalidPath, true},
      {" /api/zelko/me", kInvalidPath, true},
      {"/api/zelko/me ", kInvalidPath, true},
      {"/api/zelko/me?a ", kInvalidPath, true},
      {"/api/zelko/ me", kInvalidPath, true},
      {"/api/zelko/me ?a", kInvalidPath, true},
  };
  for (const auto& c : cases) expect_resolution(c, endpoints(ApiEnvironment::Production));
}

// The check on the resolved URL itself, for URLs the text checks can no longer produce.
TEST(IsApiRequestUrl, KeepsRequestsOnTheBaseWithPlainNamesAndNoCredentials) {
  struct Case {
    std::string_view url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://api.example.test/me", true},
      {"https://api.example.test/a/b%20c?x=%2e#f", true},
      {"https://api.example.test:443/me", true},  // the default port is no port
      {"https://user@api.example.test/me", false},
      {"https://:secret@api.example.test/me", false},
      {"https://user:secret@api.example.test/me", false},
      {"https://api.example.test:444/me", false},
      {"http://api.example.test/me", false},
      {"https://evil.test/me", false},
      {"https://api.example.test.evil.test/me", false},
      {"https://api.example.test/", false},
      {"https://api.example.test//me", false},
      {"https://api.example.test/me/", false},
      {"https://api.example.test/a%2Eb", false},
      {"https://api.example.test/a%2fb", false},
      {"https://api.example.test/a%5Cb", false},
  };
  const auto base = url::parse("https://api.example.test/");
  ASSERT_TRUE(base.has_value());
  for (const auto& c : cases) {
    const auto resolved = url::parse(c.url);
    ASSERT_TRUE(resolved.has_value()) << c.url;
    EXPECT_EQ(is_api_request_url(*resolved, *base), c.allowed) << c.url;
  }
}

TEST(NativeApiUrl, FollowsTheEnvironmentAndTheLocalPort) {
  struct Case {
    ApiEnvironment environment;
    std::optional<std::string> port;
    UrlCase resolution;
  };
  const Case cases[] = {
      {ApiEnvironment::Staging, std::nullopt, {"/api/zelko/me", "https://staging-api.example.test/me"}},
      {ApiEnvironment::Local, std::nullopt, {"/api/zelko/me?x=1", "http://127.0.0.1:8000/me?x=1"}},
      {ApiEnvironment::Local, "9000", {"/api/zelko/me", "http://127.0.0.1:9000/me"}},
      // Against an http base "http:" is the base's own scheme, so this stays relative.
      {ApiEnvironment::Local, std::nullopt, {"/api/zelko/http:other", "http://127.0.0.1:8000/other"}},
      // The port variable is ignored outside Local.
      {ApiEnvironment::Production, "abc", {"/api/zelko/me", "https://api.example.test/me"}},
      {ApiEnvironment::Local, "abc", {"/api/zelko/me", kInvalidBase, true}},
      {ApiEnvironment::Local, "99999", {"/api/zelko/me", kInvalidBase, true}},
      // Path checks come before the base is parsed.
      {ApiEnvironment::Local, "abc", {"/api/zelko/../me", kInvalidPath, true}},
      {ApiEnvironment::Local, "abc", {"/api/other", kOutside, true}},
  };
  for (const auto& c : cases) {
    DevPort port(c.port);
    expect_resolution(c.resolution, endpoints(c.environment));
  }
}

TEST(ApiBaseUrl, LocalReadsThePortVariableEachTime) {
  struct Case {
    std::optional<std::string> port;
    std::string_view expected;
  };
  const Case cases[] = {
      {std::nullopt, "http://127.0.0.1:8000/"},
      {"9000", "http://127.0.0.1:9000/"},
      // Inserted unchanged, number or not.
      {"not-a-port", "http://127.0.0.1:not-a-port/"},
      {"", "http://127.0.0.1:/"},
      {"caf\xC3\xA9", "http://127.0.0.1:caf\xC3\xA9/"},
      // Not valid UTF-8: a stray byte, an overlong form, an encoded surrogate.
      {"90\xFF", "http://127.0.0.1:8000/"},
      {"\xC0\xAF", "http://127.0.0.1:8000/"},
      {"\xED\xA0\x80", "http://127.0.0.1:8000/"},
      {"\xF4\x90\x80\x80", "http://127.0.0.1:8000/"},
      {"\xE2\x82", "http://127.0.0.1:8000/"},
  };
  const auto local = endpoints(ApiEnvironment::Local);
  for (const auto& c : cases) {
    DevPort port(c.port);
    EXPECT_EQ(api_base_url(local), c.expected) << (c.port ? *c.port : "(unset)");
  }
}

TEST(ApiBaseUrl, RemoteEnvironmentsUseTheirHostOverHttps) {
  DevPort port("9000");
  EXPECT_EQ(api_base_url(endpoints(ApiEnvironment::Production)), "https://api.example.test/");
  EXPECT_EQ(api_base_url(endpoints(ApiEnvironment::Staging)), "https://staging-api.example.test/");
  EXPECT_EQ(api_app_origin(endpoints(ApiEnvironment::Local)), "https://app.example.test");
}

TEST(RealtimeUrl, ReplacesThePathAndSecuresTheSchemeLikeTheBase) {
  struct Case {
    ApiEnvironment environment;
    std::optional<std::string> port;
    std::string_view expected;  // error text when `fails`
    bool fails = false;
  };
  const Case cases[] = {
      {ApiEnvironment::Production, std::nullopt, "wss://api.example.test/realtime"},
      {ApiEnvironment::Staging, std::nullopt, "wss://staging-api.example.test/realtime"},
      {ApiEnvironment::Local, std::nullopt, "ws://127.0.0.1:8000/realtime"},
      {ApiEnvironment::Local, "9000", "ws://127.0.0.1:9000/realtime"},
      // A query in the base stays.
      {ApiEnvironment::Local, "9000?a", "ws://127.0.0.1:9000/realtime?a/"},
      {ApiEnvironment::Local, "abc", kInvalidBase, true},
  };
  for (const auto& c : cases) {
    DevPort port(c.port);
    const auto result = realtime_url(endpoints(c.environment));
    if (c.fails) {
      ASSERT_FALSE(result.has_value()) << *result;
      EXPECT_EQ(result.error(), c.expected);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, c.expected);
    }
  }
}

TEST(NativeApiHeaders, KeepsOnlyAllowedHeadersLowerCasedAndAddsTheOrigin) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> page;
    HeaderSet expected;
  };
  const Case cases[] = {
      {"allowed and custom",
       {{"Accept", "application/json"}, {"X-Custom", "1"}},
       {{"accept", "application/json"}, {"origin", "https://app.example.test"}}},
      {"no headers", {}, {{"origin", "https://app.example.test"}}},
      {"the later spelling wins",
       {{"Accept", "text/html"}, {"accept", "application/json"}, {"ACCEPT", "text/plain"}},
       {{"accept", "application/json"}, {"origin", "https://app.example.test"}}},
      {"all six, any case, in name order",
       {{"RANGE", "bytes=0-1"},
        {"Accept", "*/*"},
        {"Content-Type", "text/plain"},
        {"If-None-Match", "\"x\""},
        {"Idempotency-Key", "k"},
        {"If-Modified-Since", "Wed, 21 Oct 2015 07:28:00 GMT"}},
       {{"accept", "*/*"},
        {"content-type", "text/plain"},
        {"idempotency-key", "k"},
        {"if-modified-since", "Wed, 21 Oct 2015 07:28:00 GMT"},
        {"if-none-match", "\"x\""},
        {"range", "bytes=0-1"},
        {"origin", "https://app.example.test"}}},
      {"a page cannot set origin, cookies or credentials",
       {{"Origin", "https://evil.test"},
        {"cookie", "a=b"},
        {"Authorization", "Bearer x"},
        {"Host", "evil.test"},
        {"accept ", "padded name"}},
       {{"origin", "https://app.example.test"}}},
      {"tab, high bytes and empty values are allowed",
       {{"accept", "a\tb"}, {"content-type", "caf\xC3\xA9\xFF"}, {"range", ""}},
       {{"accept", "a\tb"},
        {"content-type", "caf\xC3\xA9\xFF"},
        {"range", ""},
        {"origin", "https://app.example.test"}}},
      {"a bad value under a name that is not allowed is dropped",
       {{"X-Custom", "a\nb"}, {"accept", "ok"}},
       {{"accept", "ok"}, {"origin", "https://app.example.test"}}},
  };
  for (const auto& c : cases) {
    const auto result = native_api_headers(c.page, endpoints(ApiEnvironment::Production));
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << c.name;
  }
}

TEST(NativeApiHeaders, AForbiddenByteInAnAllowedValueFailsTheWholeSet) {
  for (std::string value : {std::string("a\nb"), std::string("a\rb"), std::string("\x7F"),
                            std::string("a\0b", 3), std::string("\x1B[0m")}) {
    const auto result = native_api_headers({{"accept", "fine"}, {"Content-Type", value}},
                                           endpoints(ApiEnvironment::Production));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "A native API header value is not valid");
  }
}

TEST(NativeApiHeaders, AnOriginThatCannotBeAHeaderValueFails) {
  auto api = endpoints(ApiEnvironment::Production);
  api.web_app_origin = "https://app.example.test\r\nx: y";
  const auto result = native_api_headers({{"accept", "ok"}}, api);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "The configured API origin is not a valid header value");
  // A bad page value is found first.
  EXPECT_EQ(native_api_headers({{"accept", "\n"}}, api).error(),
            "A native API header value is not valid");
}

TEST(NativeApiResponseHeaders, ForwardsTheFirstPrintableValueOfListedHeaders) {
  struct Case {
    const char* name;
    HeaderSet response;
    HeaderMap expected;
  };
  const Case cases[] = {
      {"only the first of two values",
       {{"vary", "accept"}, {"vary", "origin"}},
       {{"vary", "accept"}}},
      {"a byte above 0x7E leaves the header out",
       {{"content-disposition", "attachment; filename=\"caf\xC3\xA9.txt\""}, {"etag", "\"1\""}},
       {{"etag", "\"1\""}}},
      {"a bad first value is not replaced by a later good one",
       {{"etag", "\"\x01\""}, {"etag", "\"2\""}},
       {}},
      {"DEL and line feed are left out, tab and space are kept",
       {{"pragma", "no\x7F"}, {"retry-after", "1\n"}, {"cache-control", "a,\tb c"}},
       {{"cache-control", "a,\tb c"}}},
      {"headers that are not listed are dropped",
       {{"set-cookie", "a=b"}, {"x-request-id", "1"}, {"content-length", "5"}, {"location", "/x"}},
       {}},
      {"all eleven, empty values included",
       {{"x-content-type-options", "nosniff"},
        {"vary", ""},
        {"retry-after", "120"},
        {"pragma", "no-cache"},
        {"last-modified", "Wed, 21 Oct 2015 07:28:00 GMT"},
        {"etag", "W/\"x\""},
        {"content-type", "application/json"},
        {"content-range", "bytes 0-1/2"},
        {"content-disposition", "inline"},
        {"cache-control", "no-store"},
        {"accept-ranges", "bytes"}},
       {{"accept-ranges", "bytes"},
        {"cache-control", "no-store"},
        {"content-disposition", "inline"},
        {"content-range", "bytes 0-1/2"},
        {"content-type", "application/json"},
        {"etag", "W/\"x\""},
        {"last-modified", "Wed, 21 Oct 2015 07:28:00 GMT"},
        {"pragma", "no-cache"},
        {"retry-after", "120"},
        {"vary", ""},
        {"x-content-type-options", "nosniff"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(native_api_response_headers(c.response), c.expected) << c.name;
}

}  // namespace
}  // namespace zelko::api
