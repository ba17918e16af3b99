#include "util/civil_time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace zelko {
namespace {

constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

TEST(DaysFromCivil, CountsProlepticGregorianDays) {
  struct Case {
    std::int64_t year;
    int month;
    std::int64_t day;
    std::optional<std::int64_t> days;
  };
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
  for (std::int64_t year = -2001; year <= 2401; ++year) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const auto start = days_from_civil(year, 1, 1);
    const auto next = days_from_civil(year + 1, 1, 1);
    ASSERT_TRUE(start && next);
    ASSERT_EQ(*next - *start, leap ? 366 : 365) << year;
    ASSERT_EQ(*days_from_civil(year, 3, 1) - *days_from_civil(year, 2, 28), leap ? 2 : 1) << year;
  }
}

}  // namespace
}  // namespace zelko
