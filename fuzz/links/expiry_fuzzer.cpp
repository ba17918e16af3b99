// libFuzzer target for the hand-off expiry reader. The first 8 bytes are the clock (any
// instant, before 1970 too), the rest the text. Properties: the lifetime is always 1 ms to
// 10 minutes, and the full 10 minutes for text the reader refuses; the same 8 bytes, read
// as an instant in years 0 to 9999 and written in the expected form, read back to itself.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "links/handoff_expiry.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Days since 1970-01-01 to a proleptic Gregorian date (the inverse of days_from_civil).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t raw = 0;
  std::memcpy(&raw, data, 8);

  auto buffer = std::make_unique<char[]>(size - 8);
  if (size > 8) std::memcpy(buffer.get(), data + 8, size - 8);
  const std::string_view text(buffer.get(), size - 8);

  // Within what system_clock can hold without overflow.
  const auto now_ms = static_cast<std::int64_t>(raw % 600'000'000'000'000ULL) - 300'000'000'000'000LL;
  const std::chrono::system_clock::time_point now{std::chrono::milliseconds(now_ms)};
  const auto lifetime = zelko::handoff_lifetime(text, now).count();
  check(lifetime >= 1 && lifetime <= 600'000);
  if (!zelko::parse_expires_at(text)) check(lifetime == 600'000);

  // 0000-01-01T00:00:00.000Z to 9999-12-31T23:59:59.999Z.
  constexpr std::int64_t kFirst = -62'167'219'200'000LL;
  constexpr std::int64_t kLast = 253'402'300'799'999LL;
  const std::int64_t instant = kFirst + static_cast<std::int64_t>(raw % std::uint64_t(kLast - kFirst + 1));
  const std::int64_t days = (instant - kFirst) / 86'400'000 + kFirst / 86'400'000;
  const std::int64_t in_day = instant - days * 86'400'000;
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, year, month, day);
  char formatted[32];
  std::snprintf(formatted, sizeof formatted, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(year), month, day,
                static_cast<long long>(in_day / 3'600'000),
                static_cast<long long>(in_day / 60'000 % 60),
                static_cast<long long>(in_day / 1000 % 60), static_cast<long long>(in_day % 1000));
  check(zelko::parse_expires_at(formatted) == instant);
  return 0;
}
