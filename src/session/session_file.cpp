#include "session/session_file.hpp"

#include <chrono>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "util/atomic_file.hpp"
#include "util/folders.hpp"
#include "util/log.hpp"
#include "util/read_file.hpp"
#include "util/strict_json.hpp"

namespace zelko {
namespace {

constexpr std::string_view kLogTarget = "zelko_desktop_lib::session_jar";

// Far above what one host's cookies can fill; a bigger file is not one this program wrote.
constexpr std::size_t kMaxSessionFileSize = 4 * 1024 * 1024;

}  // namespace

std::uint64_t unix_seconds(std::chrono::system_clock::time_point time) {
  const auto since_epoch = time.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::optional<CookieMap> parse_session_file(std::string_view text) {
  // A file that names a cookie twice, or a field of one twice, is ambiguous: rejected.
  const auto parsed = parse_strict_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& json = *parsed;
  CookieMap cookies;
  for (const auto& [name, entry] : json.items()) {
    if (!entry.is_object()) return std::nullopt;
    const auto value = entry.find("value");
    const auto path = entry.find("path");
    const auto secure = entry.find("secure");
    const auto expires = entry.find("expires");
    if (value == entry.end() || !value->is_string()) return std::nullopt;
    if (path == entry.end() || !path->is_string()) return std::nullopt;
    if (secure == entry.end() || !secure->is_boolean()) return std::nullopt;
    StoredCookie cookie;
    cookie.value = value->get<std::string>();
    cookie.path = path->get<std::string>();
    cookie.secure = secure->get<bool>();
    if (expires != entry.end() && !expires->is_null()) {
      // Negative, fractional and out-of-range numbers are not unsigned integers here.
      if (!expires->is_number_unsigned()) return std::nullopt;
      cookie.expires = expires->get<std::uint64_t>();
    }
    cookies.emplace(name, std::move(cookie));
  }
  return cookies;
}

std::string format_session_file(const CookieMap& cookies) {
  auto json = nlohmann::ordered_json::object();
  for (const auto& [name, cookie] : cookies) {
    auto entry = nlohmann::ordered_json::object();
    entry["value"] = cookie.value;
    entry["path"] = cookie.path;
    entry["secure"] = cookie.secure;
    entry["expires"] = cookie.expires ? nlohmann::ordered_json(*cookie.expires) : nullptr;
    json[name] = std::move(entry);
  }
  // Texts come from header bytes or from a parsed file, so they are valid UTF-8; replacing
  // keeps dump() from ever throwing all the same.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

CookieMap load_session_file(const std::filesystem::path& file, std::uint64_t now) {
  const auto text = read_whole_file(file, kMaxSessionFileSize);
  if (!text) return {};
  auto cookies = parse_session_file(*text);
  if (!cookies) return {};
  std::erase_if(*cookies, [now](const auto& entry) {
    return !entry.second.expires || *entry.second.expires <= now;
  });
  return std::move(*cookies);
}

void save_session_file(const std::filesystem::path& file, const CookieMap& cookies,
                       std::uint64_t now) {
  CookieMap kept;
  for (const auto& [name, cookie] : cookies) {
    if (cookie.expires && *cookie.expires > now) kept.emplace(name, cookie);
  }
  if (kept.empty()) {
    std::error_code ec;
    std::filesystem::remove(file, ec);  // already gone is fine
    // A write killed half-way left a copy of the session beside it; signed out, none stays.
    remove_interrupted_writes(file);
    return;
  }
  if (file.has_parent_path() && !create_private_folders(file.parent_path())) {
    return;  // no configuration folder: the session lives in memory only
  }
  const auto written = write_file_atomically(file, format_session_file(kept), 0600);
  if (!written) {
    log::warn("could not persist the desktop session: " + written.error(), kLogTarget);
  }
}

}  // namespace zelko
