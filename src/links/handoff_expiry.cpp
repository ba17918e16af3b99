#include "links/handoff_expiry.hpp"

#include <algorithm>

#include "util/civil_time.hpp"

namespace zelko {

// The shared reader takes "t" and a leap second; this form has neither.
std::optional<std::int64_t> parse_expires_at(std::string_view text) {
  if (text.size() != 24 || text[10] != 'T' || text[19] != '.' || text[23] != 'Z')
    return std::nullopt;
  const auto at = read_date_time(text);
  const auto millis = fixed_digits(text, 20, 3);
  if (!at || !millis || at->second > 59) return std::nullopt;
  const auto seconds =
      seconds_from_civil(at->year, at->month, at->day, at->hour, at->minute, at->second);
  if (!seconds) return std::nullopt;
  return *millis + 1000 * *seconds;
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
