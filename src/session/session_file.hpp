#pragma once
// The session file "desktop-session.json": the jar's cookies that carry an expiry, kept
// across restarts. One compact JSON object, cookie names in ascending byte order:
//   {"sid":{"value":"abc","path":"/","secure":true,"expires":1767225600}}
// Also the two time functions the jar's rules are written in.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zelko {

// In the application's configuration folder.
inline constexpr std::string_view kSessionFileName = "desktop-session.json";

// One cookie of the jar, under its name. Field order is the file's key order.
struct StoredCookie {
  std::string value;  // as received, trimmed; surrounding quotes stay
  std::string path = "/";  // always starts with "/"
  bool secure = false;  // sent over https only
  std::optional<std::uint64_t> expires;  // Unix seconds; nothing: lives for this run only

  friend bool operator==(const StoredCookie&, const StoredCookie&) = default;
};

// Ordered by name in ascending byte order (char_traits<char> compares as unsigned char).
using CookieMap = std::map<std::string, StoredCookie>;

// A wall-clock time in whole Unix seconds; 0 before the epoch.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point time);

// Reads the file format. Tolerates white space, members in any order, unknown members in a
// cookie and a null or missing `expires`; anything else wrong (including a repeated key)
// rejects the whole text.
std::optional<CookieMap> parse_session_file(std::string_view text);

// The compact file text of `cookies`; a cookie without expiry gets "expires":null.
std::string format_session_file(const CookieMap& cookies);

// The cookies of the file that expire after `now`. A missing, unreadable or invalid file
// gives none and is left as it is.
CookieMap load_session_file(const std::filesystem::path& file, std::uint64_t now);

// Writes the cookies that expire after `now`, or removes the file when there are none,
// together with the temporary copies that writes cut short left beside it.
// The file is owner-only from its first byte and replaced atomically, so it is never
// readable by others nor left partial. A failed write is logged; nothing is reported.
void save_session_file(const std::filesystem::path& file, const CookieMap& cookies,
                       std::uint64_t now);

}  // namespace zelko
