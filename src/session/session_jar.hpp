#pragma once
// The session's cookie store: the cookies the API service sets, for exactly one host.
//
// A small first-party model rather than a browser cookie store: cookies are identified by
// name alone; Domain, HttpOnly and SameSite are not modelled. The HTTP client asks
// `cookies` for the `cookie` header before each send and hands `set_cookies` every
// `set-cookie` value of a response. Every change is on disk (the session file) before
// `set_cookies` returns. All operations are safe from any thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "session/session_file.hpp"
#include "url/url.hpp"

namespace zelko {

// One `set-cookie` value read into a cookie. A Max-Age has already replaced any Expires:
// an expiry not after `now` means "remove this name".
struct SetCookie {
  std::string name;
  StoredCookie cookie;
};

// Nothing when the value has a byte outside visible ASCII and tab, no "=" in its first
// piece, or an empty name. Attributes that do not parse are cleared, never fatal.
std::optional<SetCookie> parse_set_cookie(std::string_view header_value, std::uint64_t now);

// The fixed-length HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") in Unix seconds; nothing
// for any other form or a date before the epoch.
std::optional<std::uint64_t> parse_http_date(std::string_view text);

// Cookie path match: equal, or `cookie_path` is a prefix of `request_path` ending at a "/".
bool path_matches(std::string_view request_path, std::string_view cookie_path);

class SessionJar {
 public:
  // `host`: the API host without port. `file`: the session file, or nothing when there is
  // no configuration folder (the jar then lives in memory only). Restores the file's
  // cookies that are still live. `clock` outlives the jar.
  static std::unique_ptr<SessionJar> open(std::string host,
                                          std::optional<std::filesystem::path> file,
                                          const platform::Clock& clock);

  SessionJar(const SessionJar&) = delete;
  SessionJar& operator=(const SessionJar&) = delete;

  // Stores, replaces or removes the cookies of a response from `response_url`; values for
  // another host are ignored (port and scheme are not compared). Persists when any value
  // was a cookie.
  void set_cookies(std::span<const std::string> header_values, const url::Url& response_url);

  // The `cookie` header for a request to `request_url`: the live cookies whose path
  // matches, secure ones only over https, in name order. Nothing when none apply.
  std::optional<std::string> cookies(const url::Url& request_url) const;

  // Whether at least one live cookie is held.
  bool has_session() const;

  // Writes the cookies with a future expiry to the file, or removes it when there are
  // none. Holds the jar's lock throughout, so writes never interleave and every write
  // shows the jar as it was when written.
  void persist() const;

  // Empties the jar and persists (which removes the file): the end of a session.
  void remove_all();

  // A copy of every entry, expired ones included.
  CookieMap entries() const;

  const std::string& host() const { return host_; }
  const std::optional<std::filesystem::path>& file() const { return file_; }

 private:
  SessionJar(std::string host, std::optional<std::filesystem::path> file,
             const platform::Clock& clock);
  std::uint64_t unix_now() const { return unix_seconds(clock_.wall_time()); }

  const std::string host_;
  const std::optional<std::filesystem::path> file_;
  const platform::Clock& clock_;
  mutable std::mutex mutex_;
  CookieMap cookies_;  // guarded by mutex_
};

}  // namespace zelko
