#pragma once
// Dates of the proleptic Gregorian calendar, and the fixed-width date-time text that
// several formats share.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelko {

// Days from 1970-01-01 to the given proleptic Gregorian date (negative before it). Days past
// the end of the month count on into the next. Nothing when the month is not 1 to 12 or the
// result does not fit in 64 bits.
std::optional<std::int64_t> days_from_civil(std::int64_t year, int month, std::int64_t day);

// Seconds from 1970-01-01T00:00:00 to the date and time; fields past their range count on,
// negative ones count back. Nothing when the result does not fit in 64 bits.
std::optional<std::int64_t> seconds_from_civil(std::int64_t year, int month, std::int64_t day,
                                               std::int64_t hour, std::int64_t minute,
                                               std::int64_t second);

// 28 to 31; `month` is 1 to 12.
int days_in_month(std::int64_t year, int month);

// The value of the `count` (1 to 9) ASCII digits at `at`; nothing when the text ends first
// or one of them is not a digit.
std::optional<int> fixed_digits(std::string_view text, std::size_t at, std::size_t count);

struct CivilDateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The "YYYY-MM-DDTHH:MM:SS" that starts `text` ("T" in either case); what follows is the
// caller's. Nothing when a digit or separator is missing or a field is out of its range:
// month 1-12, day 1-31 (not held to the month's length), hour 0-23, minute 0-59, second
// 0-60 (a leap second).
std::optional<CivilDateTime> read_date_time(std::string_view text);

}  // namespace zelko
