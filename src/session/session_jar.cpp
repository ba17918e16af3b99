/*
 * Keeps one host's cookies in a map by name, filled from `set-cookie` values and read back as a
 * `cookie` header. Each response value goes through the parsers, which turn both lifetime
 * attributes into one absolute expiry, and then replaces or erases the entry of that name. The map
 * is guarded by a non-recursive mutex that `persist` takes itself, so callers must release it
 * before saving. Expired entries may stay in the map; readers filter them by the clock instead.
 */
#include "session/session_jar.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>
#include <vector>

#include "util/ascii.hpp"
#include "util/civil_time.hpp"

namespace zelko {
namespace {

// The six characters `std::isspace` accepts in the C locale, but independent of the current locale
// and defined for negative `char` values too.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Visible ASCII and horizontal tab: what a `set-cookie` value may hold, and what a
// `cookie` header we send may hold.
bool is_header_text(std::string_view text) {
  // Bytes from 0x80 up fail whether `char` is signed or not: they are either negative or above
  // 0x7E.
  return std::ranges::all_of(text, [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// An optional "+", then one or more digits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  // With only digits left, the remaining way to fail is a number above the 64-bit range.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An optional "+" or "-", then one or more digits.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  // Parse the magnitude unsigned so that the most negative value fits too.
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax + 1) return std::nullopt;
  // The magnitude 9223372036854775808 has no positive int64 counterpart to negate, so
  // "-9223372036854775808" gets its own branch; one more is rejected above.
  return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                               : -static_cast<std::int64_t>(magnitude);
}

// Keeps empty pieces: "a;;b" gives "a", "" and "b", and empty text gives one empty piece, so
// `front()` on the result is always valid. The pieces are views into `text`.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// A URL without a host is refused before names are compared, so it cannot match even a jar whose
// host is empty.
bool has_host(const url::Url& url) {
  return url.host_kind() != url::HostKind::None && url.host_kind() != url::HostKind::Empty;
}

// An expiry equal to `now` is already over, the same boundary `set_cookies` uses for removal.
bool is_live(const StoredCookie& cookie, std::uint64_t now) {
  return !cookie.expires || *cookie.expires > now;
}

}  // namespace

std::optional<std::uint64_t> parse_http_date(std::string_view text) {
  const auto parts = words(text);
  // Runs of white space count as one separator, and the weekday must be present although its text
  // is ignored.
  if (parts.size() != 6) return std::nullopt;
  if (ascii_lowercase(parts[5]) != "gmt") return std::nullopt;  // parts[0], the weekday, is not checked
  const auto day = parse_unsigned(parts[1]);
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::string month_word = ascii_lowercase(parts[2]);
  // Matches by prefix, so "Nov" and "November" both give index 10, which becomes month 11 below.
  const auto month = std::ranges::find_if(
      kMonths, [&](std::string_view prefix) { return month_word.starts_with(prefix); });
  const auto year = parse_signed(parts[3]);
  const auto clock = split(parts[4], ':');
  if (!day || month == kMonths.end() || !year || clock.size() != 3) return std::nullopt;
  const auto hour = parse_signed(clock[0]);
  const auto minute = parse_signed(clock[1]);
  const auto second = parse_signed(clock[2]);
  if (!hour || !minute || !second) return std::nullopt;
  // Second 60 is let through, as a leap second is written that way.
  if (*day < 1 || *day > 31 || *hour >= 24 || *minute >= 60 || *second >= 61) {
    return std::nullopt;
  }
  // NOTE: only upper bounds are checked on the clock fields, so "-1:00:00" counts back
  // from midnight; days past the month's end count on into the next month.
  const int month_number = static_cast<int>(month - kMonths.begin()) + 1;
  const auto time = seconds_from_civil(*year, month_number, static_cast<std::int64_t>(*day),
                                       *hour, *minute, *second);
  if (!time || *time < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*time);
}

// Only a bad name-value pair or a forbidden byte rejects the value. Attributes are read in order,
// so a repeated one overrides the earlier; lifetimes are settled after the loop because Max-Age
// wins wherever it stands.
std::optional<SetCookie> parse_set_cookie(std::string_view header_value, std::uint64_t now) {
  if (!is_header_text(header_value)) return std::nullopt;
  const auto pieces = split(header_value, ';');
  const std::string_view pair = trim(pieces.front());
  // The first "=" divides the pair, so "sid=a=b" has the name "sid" and the value "a=b".
  const auto equals = pair.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  SetCookie out;
  out.name = trim(pair.substr(0, equals));
  if (out.name.empty()) return std::nullopt;
  out.cookie.value = trim(pair.substr(equals + 1));

  std::optional<std::int64_t> max_age;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string_view piece = trim(pieces[i]);
    const auto at = piece.find('=');
    // Without "=", `at` is npos and `substr` takes the whole piece, which is how a bare "Secure"
    // is recognised.
    const std::string name = ascii_lowercase(trim(piece.substr(0, at)));
    const std::string_view value =
        at == std::string_view::npos ? std::string_view{} : trim(piece.substr(at + 1));
    if (name == "path") {
      // A path not starting with "/" is skipped, leaving the default or an earlier valid path.
      if (value.starts_with('/')) out.cookie.path = value;
    } else if (name == "secure") {
      out.cookie.secure = true;
    } else if (name == "max-age") {
      // An unreadable number empties `max_age`, so an Expires in the same value counts again.
      max_age = parse_signed(value);
    } else if (name == "expires") {
      out.cookie.expires = parse_http_date(value);
    }
    // Domain, HttpOnly, SameSite and anything else: not modelled.
  }
  if (max_age) {
    if (*max_age <= 0) {
      // Zero is never after `now`, so `set_cookies` treats this as a removal.
      out.cookie.expires = 0;
    } else {
      std::uint64_t expires = 0;
      // With `now` 1000, Max-Age 60 gives 1060; a sum that does not fit becomes the largest value
      // instead of wrapping into the past.
      if (__builtin_add_overflow(now, static_cast<std::uint64_t>(*max_age), &expires)) {
        expires = std::numeric_limits<std::uint64_t>::max();
      }
      out.cookie.expires = expires;
    }
  }
  return out;
}

// The cookie path "/api" matches "/api" and "/api/x" but not "/apix". The index in the last line
// is in range because an unequal string with that prefix must be longer.
bool path_matches(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

std::unique_ptr<SessionJar> SessionJar::open(std::string host,
                                             std::optional<std::filesystem::path> file,
                                             const platform::Clock& clock) {
  // The constructor is private, so `std::make_unique` could not call it.
  return std::unique_ptr<SessionJar>(new SessionJar(std::move(host), std::move(file), clock));
}

SessionJar::SessionJar(std::string host, std::optional<std::filesystem::path> file,
                       const platform::Clock& clock)
    : host_(std::move(host)), file_(std::move(file)), clock_(clock) {
  if (file_) cookies_ = load_session_file(*file_, unix_now());
}

void SessionJar::set_cookies(std::span<const std::string> header_values,
                             const url::Url& response_url) {
  if (!has_host(response_url) || response_url.hostname() != host_) return;
  // Read once, so every value of the response is parsed and judged against the same moment.
  const std::uint64_t now = unix_now();
  bool touched = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& header_value : header_values) {
      auto parsed = parse_set_cookie(header_value, now);
      if (!parsed) continue;
      if (parsed->cookie.expires && *parsed->cookie.expires <= now) {
        // Path plays no part here: a removal sent for one path drops the cookie of that name
        // whatever path it was stored with.
        cookies_.erase(parsed->name);
      } else {
        cookies_.insert_or_assign(std::move(parsed->name), std::move(parsed->cookie));
      }
      touched = true;  // a removal that found nothing still counts
    }
  }
  // Released first: persist takes the lock again, so overlapping calls may write twice,
  // and the later write always carries the later state.
  if (touched) persist();
}

std::optional<std::string> SessionJar::cookies(const url::Url& request_url) const {
  if (!has_host(request_url) || request_url.hostname() != host_) return std::nullopt;
  const std::uint64_t now = unix_now();
  const bool secure_request = request_url.scheme() == "https";
  const std::string_view path = request_url.pathname();
  std::string header;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, cookie] : cookies_) {
      // Expired entries are skipped, not erased, which keeps this method const.
      if (!is_live(cookie, now) || (cookie.secure && !secure_request) ||
          !path_matches(path, cookie.path)) {
        continue;
      }
      if (!header.empty()) header += "; ";
      header += name;
      header += '=';
      header += cookie.value;
    }
  }
  // Only cookies restored from the file can hold other bytes.
  if (header.empty() || !is_header_text(header)) return std::nullopt;
  return header;
}

bool SessionJar::has_session() const {
  const std::uint64_t now = unix_now();
  std::lock_guard lock(mutex_);
  // Cookies without an expiry count as well, though they are never written to the file.
  return std::ranges::any_of(cookies_,
                             [now](const auto& entry) { return is_live(entry.second, now); });
}

void SessionJar::persist() const {
  if (!file_) return;
  // File work happens under this lock, so other jar calls wait until the write ends.
  std::lock_guard lock(mutex_);
  save_session_file(*file_, cookies_, unix_now());
}

void SessionJar::remove_all() {
  {
    std::lock_guard lock(mutex_);
    cookies_.clear();
  }
  // The lock is released by now; `persist` would otherwise block on it.
  persist();
}

CookieMap SessionJar::entries() const {
  std::lock_guard lock(mutex_);
  return cookies_;
}

}  // namespace zelko
