#include "links/handoff_expiry.hpp"

#include <algorithm>
#include <array>

#include "util/civil_time.hpp"

namespace zelko {
namespace {

constexpr std::size_t kLength = 24;
constexpr std::array<std::pair<std::size_t, char>, 7> kSeparators = {
    {{4, '-'}, {7, '-'}, {10, 'T'}, {13, ':'}, {16, ':'}, {19, '.'}, {23, 'Z'}}};

std::int64_t digits(std::string_view text, std::size_t at, std::size_t count) {
  std::int64_t value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

std::optional<std::int64_t> parse_expires_at(std::string_view text) {
  if (text.size() != kLength) return std::nullopt;
  for (std::size_t i = 0; i < kLength; ++i) {
    const auto separator =
        std::ranges::find(kSeparators, i, &std::pair<std::size_t, char>::first);
    const bool ok = separator != kSeparators.end() ? text[i] == separator->second
                                                   : (text[i] >= '0' && text[i] <= '9');
    if (!ok) return std::nullopt;
  }
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  const auto millis = digits(text, 20, 3);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 59)
    return std::nullopt;
  const auto days = days_from_civil(year, static_cast<int>(month), day);
  if (!days) return std::nullopt;
  return millis + 1000 * (second + 60 * minute + 3600 * hour + 86400 * *days);
}

std::chrono::milliseconds handoff_lifetime(std::string_view expires_at,
                                           std::chrono::system_clock::time_point now) {
  const auto instant = parse_expires_at(expires_at);
  if (!instant || *instant < 0) return kHandoffLifetime;
  const auto now_ms = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
  const auto remaining = *instant - now_ms;
  if (remaining < 1 || remaining > kHandoffLifetime.count()) return kHandoffLifetime;
  return std::chrono::milliseconds(remaining);
}

}  // namespace zelko
