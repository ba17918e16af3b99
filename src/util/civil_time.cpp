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

// Summed in this order, each step checked.
std::optional<std::int64_t> seconds_from_civil(std::int64_t year, int month, std::int64_t day,
                                               std::int64_t hour, std::int64_t minute,
                                               std::int64_t second) {
  const auto days = days_from_civil(year, month, day);
  if (!days) return std::nullopt;
  std::int64_t time = 0, hours = 0, minutes = 0;
  if (!mul(*days, 86400, time) || !mul(hour, 3600, hours) || !mul(minute, 60, minutes) ||
      !add(time, hours, time) || !add(time, minutes, time) || !add(time, second, time))
    return std::nullopt;
  return time;
}

int days_in_month(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::optional<int> fixed_digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at > text.size() || count > text.size() - at) return std::nullopt;
  int value = 0;
  for (const char c : text.substr(at, count)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<CivilDateTime> read_date_time(std::string_view text) {
  const auto year = fixed_digits(text, 0, 4);
  const auto month = fixed_digits(text, 5, 2);
  const auto day = fixed_digits(text, 8, 2);
  const auto hour = fixed_digits(text, 11, 2);
  const auto minute = fixed_digits(text, 14, 2);
  const auto second = fixed_digits(text, 17, 2);
  // The digits reach the last separator, so all five are there to read.
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':')
    return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60)
    return std::nullopt;
  return CivilDateTime{.year = *year,
                       .month = *month,
                       .day = *day,
                       .hour = *hour,
                       .minute = *minute,
                       .second = *second};
}

}  // namespace zelko
