/*
 * Pins calendar arithmetic to known results: days and seconds counted from 1970-01-01, the length
 * of a month, and the reading of fixed-width digits and date-times from text. Results that do not
 * fit, months outside 1 to 12 and malformed text must come back as std::nullopt, not as a wrapped
 * or clamped number. Besides the tables, one test walks a long run of years and compares
 * neighbouring results, which catches slips at century borders that single dates could miss.
 */
#include "util/civil_time.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace zelko {
namespace {

// The ends of the 64-bit range push the arithmetic to where it would overflow.
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

TEST(DaysFromCivil, CountsProlepticGregorianDays) {
  struct Case {
    std::int64_t year;
    int month;
    std::int64_t day;
    std::optional<std::int64_t> days;
  };
  // For 2000-03-01, 30 years of 365 days make 10950, the leap days of 1972 to 1996 add 7, and
  // January and February add 31 + 29, which gives 11017. The month is held to its range but the
  // day is not: January 32 is day 31, the same as February 1.
  for (const auto& c : std::vector<Case>{
           {1970, 1, 1, 0},
           {2000, 3, 1, 11017},
           {1969, 12, 31, -1},
           {2000, 2, 29, 11016},
           {1900, 3, 1, -25508},  // 1900 is not a leap year
           {1600, 1, 1, -135140},
           {1, 1, 1, -719162},
           {9999, 12, 31, 2932896},
           {1970, 1, 32, 31},  // past the month's end counts on
           {1970, 0, 1, std::nullopt},
           {1970, 13, 1, std::nullopt},
           {kMax, 12, 31, std::nullopt},
           {kMin, 3, 1, std::nullopt},
           {kMin, 1, 1, std::nullopt},  // the year before would not fit
           {1970, 1, kMax, std::nullopt},
       }) {
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(DaysFromCivil, YearLengthsFollowTheLeapRuleAcrossEras) {
  // The range takes in year 0 and multiples of 400 on both sides of it, where division that rounds
  // toward zero would go wrong for negative years.
  for (std::int64_t year = -2001; year <= 2401; ++year) {
    // The remainder of a negative year is still 0 when the year divides evenly, so the rule holds
    // below zero as well.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const auto start = days_from_civil(year, 1, 1);
    const auto next = days_from_civil(year + 1, 1, 1);
    ASSERT_TRUE(start && next);
    ASSERT_EQ(*next - *start, leap ? 366 : 365) << year;
    // Ties the extra day to the end of February; the year's length alone would not show where it
    // was put.
    ASSERT_EQ(*days_from_civil(year, 3, 1) - *days_from_civil(year, 2, 28), leap ? 2 : 1) << year;
  }
}

// The fixed-width date-time that starts a text: every field's bounds, each separator, text
// that ends early, and what it leaves to its callers (the month's length, what follows).
TEST(ReadDateTime, ReadsTheFixedFieldsAndHoldsEachToItsRange) {
  struct Case {
    std::string_view text;
    std::optional<std::array<int, 6>> fields;
  };
  using F = std::array<int, 6>;
  for (const auto& c : std::vector<Case>{
           {"2026-12-14T22:15:00", F{2026, 12, 14, 22, 15, 0}},
           {"0000-01-01t00:00:00Z+rest", F{0, 1, 1, 0, 0, 0}},  // lower-case t; the rest is not read
           {"9999-12-31T23:59:60", F{9999, 12, 31, 23, 59, 60}},  // a leap second
           {"2026-02-31T00:00:00", F{2026, 2, 31, 0, 0, 0}},      // not held to the month
           {"2026-00-01T00:00:00", std::nullopt},
           {"2026-13-01T00:00:00", std::nullopt},
           {"2026-01-00T00:00:00", std::nullopt},
           {"2026-01-32T00:00:00", std::nullopt},
           {"2026-01-01T24:00:00", std::nullopt},
           {"2026-01-01T00:60:00", std::nullopt},
           {"2026-01-01T00:00:61", std::nullopt},
           {"2026-01-01T00:00:0", std::nullopt},   // ends one digit early
           {"2026-01-01", std::nullopt},
           {"", std::nullopt},
           {"2026/01-01T00:00:00", std::nullopt},
           {"2026-01/01T00:00:00", std::nullopt},
           {"2026-01-01 00:00:00", std::nullopt},
           {"2026-01-01T00-00:00", std::nullopt},
           {"2026-01-01T00:00-00", std::nullopt},
           {"2026-01-01T00:00:+1", std::nullopt},  // digits only, no sign
           {"20a6-01-01T00:00:00", std::nullopt},
           {"+026-01-01T00:00:00", std::nullopt},
       }) {
    const auto read = read_date_time(c.text);
    ASSERT_EQ(read.has_value(), c.fields.has_value()) << c.text;
    // The assert above made both sides agree, so a missing result here is the expected refusal,
    // and past this line c.fields holds a value.
    if (!read) continue;
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((F{read->year, read->month, read->day, read->hour, read->minute, read->second}),
              *c.fields)
        << c.text;
  }
}

TEST(FixedDigits, ReadsExactlyTheDigitsAskedFor) {
  // The arguments are the text, the first position and the number of digits: four digits from
  // position 1 are 0042, which reads as 42.
  EXPECT_EQ(fixed_digits("x0042y", 1, 4), 42);
  EXPECT_EQ(fixed_digits("123", 0, 3), 123);
  EXPECT_EQ(fixed_digits("123", 1, 3), std::nullopt) << "the text ends first";
  // Position 4 is beyond the length of 3, so an unsigned length minus position would wrap to a
  // huge number instead of going negative.
  EXPECT_EQ(fixed_digits("123", 4, 1), std::nullopt) << "past the end";
  EXPECT_EQ(fixed_digits("1 3", 0, 3), std::nullopt);
  // Nine digits fit a 32-bit int, whose maximum is 2147483647; ten might not.
  EXPECT_EQ(fixed_digits("999999999", 0, 9), 999999999);
}

TEST(SecondsFromCivil, CountsOnPastEachFieldAndRefusesWhatDoesNotFit) {
  EXPECT_EQ(seconds_from_civil(1970, 1, 1, 0, 0, 0), 0);
  // 1994-11-06 is day 9075, and 9075 * 86400 = 784080000. The time adds 28800 + 2940 + 37 = 31777.
  EXPECT_EQ(seconds_from_civil(1994, 11, 6, 8, 49, 37), 784111777);
  EXPECT_EQ(seconds_from_civil(1969, 12, 31, 23, 59, 59), -1);
  EXPECT_EQ(seconds_from_civil(1970, 1, 1, -1, 0, 0), -3600) << "counts back from midnight";
  EXPECT_EQ(seconds_from_civil(1970, 1, 1, 0, 0, 60), 60) << "a leap second counts on";
  EXPECT_EQ(seconds_from_civil(1970, 13, 1, 0, 0, 0), std::nullopt);
  // kMax / 86400 is the largest number of days whose seconds fit. A 300th of it, taken as years of
  // about 365 days, gives roughly 1.2 times that many days.
  EXPECT_EQ(seconds_from_civil(kMax / 86400 / 300, 1, 1, 0, 0, 0), std::nullopt)
      << "the days fit, their seconds do not";
  EXPECT_EQ(seconds_from_civil(1970, 1, 1, kMin, 0, 0), std::nullopt);
  EXPECT_EQ(seconds_from_civil(1970, 1, 1, 0, kMax, 0), std::nullopt);
  // Day 0 adds nothing, so the largest second count just fits; the one minute in the next case
  // adds 60 and overflows.
  EXPECT_EQ(seconds_from_civil(1970, 1, 1, 0, 0, kMax), kMax);
  EXPECT_EQ(seconds_from_civil(1970, 1, 1, 0, 1, kMax), std::nullopt);
}

TEST(DaysInMonth, FollowsTheLeapRule) {
  EXPECT_EQ(days_in_month(2026, 1), 31);
  EXPECT_EQ(days_in_month(2026, 4), 30);
  EXPECT_EQ(days_in_month(2026, 2), 28);
  EXPECT_EQ(days_in_month(2024, 2), 29);
  EXPECT_EQ(days_in_month(1900, 2), 28);
  EXPECT_EQ(days_in_month(2000, 2), 29);
  EXPECT_EQ(days_in_month(2000, 12), 31);
}

}  // namespace
}  // namespace zelko
