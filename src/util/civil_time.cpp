#include "util/civil_time.hpp"

namespace zelko {
namespace {

// Checked signed arithmetic: a date far outside any real range must not overflow.
bool add(std::int64_t a, std::int64_t b, std::int64_t& out) {
  return !__builtin_add_overflow(a, b, &out);
}
bool mul(std::int64_t a, std::int64_t b, std::int64_t& out) {
  return !__builtin_mul_overflow(a, b, &out);
}

}  // namespace

// Civil-to-days over 400-year eras (each era has 146097 days); the year is shifted to
// start in March so that the leap day is the last day of the year.
std::optional<std::int64_t> days_from_civil(std::int64_t year, int month, std::int64_t day) {
  if (month < 1 || month > 12) return std::nullopt;
  std::int64_t y = year;
  if (month <= 2 && !add(y, -1, y)) return std::nullopt;
  // Floor division and a non-negative remainder, written so that no step can overflow.
  std::int64_t era = y / 400;
  std::int64_t yoe = y % 400;
  if (yoe < 0) {
    era -= 1;
    yoe += 400;
  }
  const std::int64_t mp = month >= 3 ? month - 3 : month + 9;
  std::int64_t d = 0;
  if (!add((153 * mp + 2) / 5, day, d)) return std::nullopt;
  std::int64_t days = 0;
  if (!mul(era, 146097, days)) return std::nullopt;
  const std::int64_t within_era = yoe * 365 + yoe / 4 - yoe / 100;
  if (!add(days, within_era, days) || !add(days, d, days) || !add(days, -719469, days)) {
    return std::nullopt;
  }
  return days;
}


}  // namespace zelko
