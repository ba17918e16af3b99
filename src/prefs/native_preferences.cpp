#include "prefs/native_preferences.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "util/strict_json.hpp"

namespace zelko {
namespace {

// The file holds five short values; anything much bigger was not written by us.
constexpr JsonLimits kFileLimits{.max_bytes = 64 * 1024, .max_depth = 16};

// The record's keys in record order: what the file and the pages hold, and what is read
// back. The zoom is the one number; the rest are flags.
constexpr std::string_view kZoomKey = "zoomPercent";
struct FlagKey {
  std::string_view key;
  bool NativePreferences::*member;
};
constexpr std::array<FlagKey, 4> kFlags{{
    {"closeToTray", &NativePreferences::close_to_tray},
    {"reduceMotion", &NativePreferences::reduce_motion},
    {"launchAtLogin", &NativePreferences::launch_at_login},
    {"automaticUpdates", &NativePreferences::automatic_updates},
}};

bool read_flag(const nlohmann::json& object, std::string_view key, bool& out) {
  const auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

}  // namespace

std::uint16_t normalize_zoom_percent(std::uint16_t percent) {
  const auto clamped = std::clamp(percent, kMinZoomPercent, kMaxZoomPercent);
  return static_cast<std::uint16_t>(clamped - clamped % kZoomStep);
}

std::optional<NativePreferences> decode_preferences(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  NativePreferences out;
  if (const auto zoom = value.find(kZoomKey); zoom != value.end()) {
    // Integers 0..65535 only: 12.5, -1 and 70000 are not a zoom, and neither is 100.0.
    if (!zoom->is_number_integer()) return std::nullopt;
    const bool in_range = zoom->is_number_unsigned()
                              ? zoom->get<std::uint64_t>() <= std::numeric_limits<std::uint16_t>::max()
                              : zoom->get<std::int64_t>() >= 0 &&
                                    zoom->get<std::int64_t>() <= std::numeric_limits<std::uint16_t>::max();
    if (!in_range) return std::nullopt;
    out.zoom_percent = zoom->get<std::uint16_t>();
  }
  for (const auto& [key, member] : kFlags)
    if (!read_flag(value, key, out.*member)) return std::nullopt;
  return out;
}

std::optional<NativePreferences> read_preferences(std::string_view text) {
  auto parsed = parse_strict_json(text, kFileLimits);
  if (!parsed) return std::nullopt;
  return decode_preferences(*parsed);
}

// The file is the pages' record, pretty-printed: the same keys in the same order.
std::string format_preferences(const NativePreferences& p) { return preferences_json(p).dump(2); }

nlohmann::ordered_json preferences_json(const NativePreferences& p) {
  nlohmann::ordered_json out;
  out[kZoomKey] = p.zoom_percent;
  for (const auto& [key, member] : kFlags) out[key] = p.*member;
  return out;
}

}  // namespace zelko
