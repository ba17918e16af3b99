#pragma once
#include <cstdint>
#include <optional>

namespace zelko {

// Days from 1970-01-01 to the given proleptic Gregorian date (negative before it). Days past
// the end of the month count on into the next. Nothing when the month is not 1 to 12 or the
// result does not fit in 64 bits.
std::optional<std::int64_t> days_from_civil(std::int64_t year, int month, std::int64_t day);

}  // namespace zelko
