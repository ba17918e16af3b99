#pragma once
// How long a passkey hand-off stays open, read from the expiry the service gave the page
// ("2030-01-01T00:00:00.000Z"). Outside input: anything unexpected falls back to the full
// lifetime.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelko {

inline constexpr std::chrono::milliseconds kHandoffLifetime = std::chrono::seconds(600);

// Milliseconds since 1970-01-01T00:00:00Z of exactly "YYYY-MM-DDTHH:MM:SS.mmmZ"; nothing
// for any other form or an out-of-range field. Days 29 to 31 are taken for every month.
std::optional<std::int64_t> parse_expires_at(std::string_view text);

// The time from `now` to the expiry when that is 1 ms to 10 minutes; otherwise (malformed,
// before 1970, past, now, or further ahead) the full lifetime.
std::chrono::milliseconds handoff_lifetime(std::string_view expires_at,
                                           std::chrono::system_clock::time_point now);

}  // namespace zelko
