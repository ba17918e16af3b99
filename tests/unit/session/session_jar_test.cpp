#include "session/session_jar.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_clock.hpp"
#include "unit/session/session_printers.hpp"

namespace zelko {
namespace {


constexpr std::uint64_t kNow = 1'700'000'000;
constexpr std::uint64_t k2094 = 3939871777;  // Sun, 06 Nov 2094 08:49:37 GMT

url::Url url_of(std::string_view text) {
  return url::parse(text).value();
}

TEST(ParseSetCookie, ReadsNameValueAndAttributes) {
  struct Case {
    std::string header;
    std::string name;
    StoredCookie cookie;
    std::uint64_t now = kNow;
  };
  const auto u64_max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<Case> cases = {
      {"sid=abc; Path=/api; Secure; HttpOnly", "sid", {"abc", "/api", true, std::nullopt}},
      {"sid=abc; Path=api", "sid", {"abc", "/", false, std::nullopt}},
      {"sid=abc; Path=", "sid", {"abc", "/", false, std::nullopt}},
      {"sid=abc; path=/x; path=/y", "sid", {"abc", "/y", false, std::nullopt}},
      {"SID=x; PATH=/Up; SECURE=no", "SID", {"x", "/Up", true, std::nullopt}},
      {"  sid = \"a b\" ; secure", "sid", {"\"a b\"", "/", true, std::nullopt}},
      {"sid=a=b", "sid", {"a=b", "/", false, std::nullopt}},
      {"sid=a\tb", "sid", {"a\tb", "/", false, std::nullopt}},
      {"sid=", "sid", {"", "/", false, std::nullopt}},
      {"sid=x; Domain=other.test; SameSite=Strict;; x", "sid", {"x", "/", false, std::nullopt}},
      // Max-Age: relative to now, 0 or less means "remove", a bad value clears it.
      {"sid=x; Max-Age=60", "sid", {"x", "/", false, kNow + 60}},
      {"sid=x; max-age=+60", "sid", {"x", "/", false, kNow + 60}},
      {"sid=; Max-Age=0", "sid", {"", "/", false, 0}},
      {"sid=x; Max-Age=-5", "sid", {"x", "/", false, 0}},
      {"sid=x; Max-Age=60; Max-Age=abc", "sid", {"x", "/", false, std::nullopt}},
      {"sid=x; Max-Age=--5", "sid", {"x", "/", false, std::nullopt}},
      {"sid=x; Max-Age=99999999999999999999", "sid", {"x", "/", false, std::nullopt}},
      {"sid=x; Max-Age=9223372036854775807", "sid", {"x", "/", false, u64_max}, u64_max - 5},
      // Expires, and Max-Age winning over it wherever it appears.
      {"sid=x; Max-Age=60; Max-Age=abc; Expires=Sun, 06 Nov 2094 08:49:37 GMT", "sid",
       {"x", "/", false, k2094}},
      {"sid=x; Expires=Sun, 06 Nov 2094 08:49:37 GMT; Max-Age=60", "sid",
       {"x", "/", false, kNow + 60}},
      {"sid=x; Expires=Sunday, 06-Nov-94 08:49:37 GMT", "sid", {"x", "/", false, std::nullopt}},
      {"sid=x; Expires=Sun, 06 Nov 2094 08:49:37 GMT; Expires=never", "sid",
       {"x", "/", false, std::nullopt}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_set_cookie(c.header, c.now);
    ASSERT_TRUE(parsed.has_value()) << c.header;
    EXPECT_EQ(parsed->name, c.name) << c.header;
    EXPECT_EQ(parsed->cookie, c.cookie) << c.header;
  }
}

TEST(ParseSetCookie, RejectsValuesWithoutANameOrWithForbiddenBytes) {
  for (const std::string& header : std::vector<std::string>{
           "sid", "=abc", "  =abc; Path=/", "; sid=abc", "", "sid=a\x01", "sid=a\nb", "sid=a\rb",
        "sid=\xc3\xa9", std::string("sid=a\0b", 7), "sid=a\x7f"}) {
    EXPECT_FALSE(parse_set_cookie(header, kNow).has_value()) << header;
  }
}

TEST(ParseHttpDate, AcceptsOnlyTheFixedLengthForm) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> seconds;
  };
  const std::vector<Case> cases = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sun, 06 NOVEMBER 2094 08:49:37 gmt", k2094},
      {"Xyz,  06   Nov 1994\t08:49:37 GMT", 784111777},  // weekday unchecked, runs of space
      {"Sun, +6 Nov 1994 08:49:37 GMT", 784111777},
      {"Sun, 06 Nov +1994 08:49:37 GMT", 784111777},
      {"Sun, 06 Janvier 1970 00:00:00 GMT", 5 * 86400},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Sat, 31 Feb 2001 00:00:00 GMT", 983577600},  // counts on into March
      {"Sun, 06 Nov 1994 08:49:60 GMT", 784111800},  // a leap second rolls over
      {"Sun, 06 Nov 1994 -1:00:00 GMT", 784076400},  // only upper bounds are checked
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun Nov  6 08:49:37 1994", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT x", std::nullopt},
      {"Sun, 06 Nov 1994 08:49 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08::37 GMT", std::nullopt},
      {"Sun, 06 Xyz 1994 08:49:37 GMT", std::nullopt},
      {"Sun, -6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 6a Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:61 GMT", std::nullopt},
      {"Wed, 31 Dec 1969 23:59:59 GMT", std::nullopt},  // before the epoch
      {"Sun, 06 Nov 99999999999999 08:49:37 GMT", std::nullopt},  // seconds overflow
      {"Sun, 06 Nov 99999999999999999 08:49:37 GMT", std::nullopt},  // days overflow
      {"Sun, 06 Nov 99999999999999999999 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 -9223372036854775808:00:00 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_http_date(c.text), c.seconds) << c.text;
}

TEST(PathMatches, FollowsTheCookiePathRule) {
  struct Case {
    std::string_view request, cookie;
    bool matches;
  };
  for (const auto& c : std::vector<Case>{{"/me/x", "/me", true},
                                         {"/mex", "/me", false},
                                         {"/me", "/me", true},
                                         {"/me/x", "/me/", true},
                                         {"/me", "/me/", false},
                                         {"/anything", "/", true},
                                         {"/m", "/me", false},
                                         {"/ME", "/me", false}}) {
    EXPECT_EQ(path_matches(c.request, c.cookie), c.matches) << c.request << " " << c.cookie;
  }
}

class SessionJarTest : public ::testing::Test {
 protected:
  std::unique_ptr<SessionJar> open_jar(std::optional<std::filesystem::path> file = {}) {
    return SessionJar::open("api.zelko.test", std::move(file), clock);
  }
  void set(SessionJar& jar, std::vector<std::string> values,
           std::string_view from = "https://api.zelko.test/api/zelko/me") {
    jar.set_cookies(values, url_of(from));
  }
  std::optional<std::string> header(const SessionJar& jar, std::string_view to) {
    return jar.cookies(url_of(to));
  }

  testing::FakeClock clock{kNow};
};

TEST_F(SessionJarTest, AcceptsCookiesOnlyFromTheApiHostOnAnyPortOrScheme) {
  auto jar = open_jar();
  set(*jar, {"a=1"}, "https://other.test/api");
  set(*jar, {"b=2"}, "https://api.zelko.test.other.test/api");
  set(*jar, {"c=3"}, "https://sub.api.zelko.test/api");
  set(*jar, {"d=4"}, "http://api.zelko.test:8443/x");
  set(*jar, {"e=5"}, "wss://API.zelko.test/x");  // hosts are lower-cased by the URL parser
  EXPECT_EQ(header(*jar, "https://api.zelko.test/"), "d=4; e=5");
  EXPECT_EQ(header(*jar, "https://other.test/"), std::nullopt);
  EXPECT_EQ(header(*jar, "https://api.zelko.test.other.test/"), std::nullopt);
}

TEST_F(SessionJarTest, SendsLiveMatchingCookiesInNameOrder) {
  auto jar = open_jar();
  set(*jar, {"z=4", "b=2; Path=/mex", "a=1; Path=/me", "s=3; Secure", "t=5; Max-Age=60"});
  struct Case {
    std::string_view url;
    std::optional<std::string> header;
  };
  for (const auto& c : std::vector<Case>{
           {"https://api.zelko.test/me/x", "a=1; s=3; t=5; z=4"},
           {"http://api.zelko.test/me/x", "a=1; t=5; z=4"},  // secure one left out
           {"https://api.zelko.test/mex?q=/me", "b=2; s=3; t=5; z=4"},
           {"http://api.zelko.test:9000/", "t=5; z=4"},
       }) {
    EXPECT_EQ(header(*jar, c.url), c.header) << c.url;
  }
  clock.set_unix_seconds(kNow + 60);  // t expires exactly now
  EXPECT_EQ(header(*jar, "http://api.zelko.test/"), "z=4");

  auto only_secure = open_jar();
  set(*only_secure, {"s=3; Secure"});
  EXPECT_EQ(header(*only_secure, "http://api.zelko.test/"), std::nullopt);
}

TEST_F(SessionJarTest, StoresReplacesAndRemovesByNameAlone) {
  auto jar = open_jar();
  set(*jar, {"sid=1; Path=/a", "sid=2; Path=/b", "keep=k; Max-Age=60"});
  EXPECT_EQ(jar->entries(), (CookieMap{{"keep", {"k", "/", false, kNow + 60}},
                                      {"sid", {"2", "/b", false, std::nullopt}}}));
  set(*jar, {"sid=; Max-Age=0", "keep=x; Expires=Sun, 06 Nov 1994 08:49:37 GMT", "new=n"});
  EXPECT_EQ(jar->entries(), (CookieMap{{"new", {"n", "/", false, std::nullopt}}}));
}

TEST_F(SessionJarTest, HasSessionCountsOnlyLiveCookies) {
  auto jar = open_jar();
  EXPECT_FALSE(jar->has_session());
  set(*jar, {"x=1; Max-Age=10", "y=2; Max-Age=20"});
  EXPECT_TRUE(jar->has_session());
  clock.set_unix_seconds(kNow + 19);
  EXPECT_TRUE(jar->has_session());
  clock.set_unix_seconds(kNow + 20);
  EXPECT_FALSE(jar->has_session());
  EXPECT_EQ(jar->entries().size(), 2u);  // expired entries wait for the next change
  set(*jar, {"=no name"});
  EXPECT_FALSE(jar->has_session());
  set(*jar, {"session=1"});  // no expiry: alive for the whole run
  clock.wall = std::chrono::system_clock::time_point::max();
  EXPECT_TRUE(jar->has_session());
}

}  // namespace
}  // namespace zelko
