// libFuzzer target for the session store's readers of outside input: `set-cookie` values,
// HTTP dates and the session file. Beyond "no crash" it checks properties:
// - a parsed HTTP date, written back in the canonical form, parses to the same instant;
// - a parsed cookie has a non-empty trimmed name without "=" or ";", and a jar holding it
//   alone sends exactly "name=value" when it is live and its path is "/";
// - a parsed session file formats to a text that parses back to the same cookies and
//   formats to itself.
// Every input is read from an exact-size heap copy, so ASan catches any over-read.
#include <chrono>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "session/session_file.hpp"
#include "session/session_jar.hpp"

namespace {

constexpr std::uint64_t kNow = 1'700'000'000;

// The jar reads this fixed time.
class FixedClock final : public zelko::platform::Clock {
 public:
  std::chrono::steady_clock::time_point now() const override { return {}; }
  std::chrono::system_clock::time_point wall_time() const override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(kNow));
  }
};
const FixedClock kClock;

void check(bool condition) {
  if (!condition) std::abort();
}

// The inverse of days_from_civil, written independently so that each checks the other.
void civil_from_days(std::int64_t z, std::int64_t& year, unsigned& month, unsigned& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(z - era * 146097);
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

void check_http_date(std::string_view text) {
  const auto seconds = zelko::parse_http_date(text);
  if (!seconds) return;
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(static_cast<std::int64_t>(*seconds / 86400), year, month, day);
  const std::uint64_t rest = *seconds % 86400;
  char canonical[96];
  std::snprintf(canonical, sizeof canonical, "Xxx, %02u %s %" PRId64 " %02u:%02u:%02u GMT", day,
                kMonths[month - 1], year, static_cast<unsigned>(rest / 3600),
                static_cast<unsigned>(rest / 60 % 60), static_cast<unsigned>(rest % 60));
  check(zelko::parse_http_date(canonical) == seconds);
}

bool has_edge_space(std::string_view text) {
  return !text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' ||
                           text.back() == '\t');
}

void check_set_cookie(const std::string& header) {
  const auto parsed = zelko::parse_set_cookie(header, kNow);
  const auto url = zelko::url::parse("https://api.zelko.test/").value();
  auto jar = zelko::SessionJar::open("api.zelko.test", std::nullopt, kClock);
  jar->set_cookies(std::vector<std::string>{header}, url);
  if (!parsed) {
    check(jar->entries().empty());
    return;
  }
  const auto& [name, cookie] = *parsed;
  check(!name.empty() && name.find_first_of("=;") == std::string::npos);
  check(cookie.value.find(';') == std::string::npos);
  check(!has_edge_space(name) && !has_edge_space(cookie.value));
  check(cookie.path.starts_with('/') && cookie.path.find(';') == std::string::npos);
  const bool live = !cookie.expires || *cookie.expires > kNow;
  check(jar->has_session() == live);
  const auto sent = jar->cookies(url);
  if (live && cookie.path == "/") {
    check(sent == name + "=" + cookie.value);
  } else {
    check(!sent.has_value());
  }
}

void check_session_file(std::string_view text) {
  const auto cookies = zelko::parse_session_file(text);
  if (!cookies) return;
  const std::string formatted = zelko::format_session_file(*cookies);
  const auto reparsed = zelko::parse_session_file(formatted);
  check(reparsed == cookies);
  check(zelko::format_session_file(*reparsed) == formatted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto copy = std::make_unique<char[]>(size);
  if (size > 0) std::memcpy(copy.get(), data, size);
  const std::string_view input(copy.get(), size);
  check_http_date(input);
  check_set_cookie(std::string(input));
  check_session_file(input);
  return 0;
}
