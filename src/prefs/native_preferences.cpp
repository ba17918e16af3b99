#include "prefs/native_preferences.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "util/strict_json.hpp"

namespace zelko {
namespace {

// The file holds five short values; anything much bigger was not written by us.
constexpr JsonLimits kFileLimits{.max_bytes = 64 * 1024, .max_depth = 16};

bool read_flag(const nlohmann::json& object, const char* key, bool& out) {
  const auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::uint16_t normalize_zoom_percent(std::uint16_t percent) {
  const auto clamped = std::clamp(percent, kMinZoomPercent, kMaxZoomPercent);
  return static_cast<std::uint16_t>(clamped - clamped % kZoomStep);
}

std::optional<NativePreferences> decode_preferences(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  NativePreferences out;
  if (const auto zoom = value.find("zoomPercent"); zoom != value.end()) {
    // Integers 0..65535 only: 12.5, -1 and 70000 are not a zoom, and neither is 100.0.
    if (!zoom->is_number_integer()) return std::nullopt;
    const bool in_range = zoom->is_number_unsigned()
                              ? zoom->get<std::uint64_t>() <= std::numeric_limits<std::uint16_t>::max()
                              : zoom->get<std::int64_t>() >= 0 &&
                                    zoom->get<std::int64_t>() <= std::numeric_limits<std::uint16_t>::max();
    if (!in_range) return std::nullopt;
    out.zoom_percent = zoom->get<std::uint16_t>();
  }
  if (!read_flag(value, "closeToTray", out.close_to_tray) ||
      !read_flag(value, "reduceMotion", out.reduce_motion) ||
      !read_flag(value, "launchAtLogin", out.launch_at_login) ||
      !read_flag(value, "automaticUpdates", out.automatic_updates))
    return std::nullopt;
  return out;
}

std::optional<NativePreferences> read_preferences(std::string_view text) {
  auto parsed = parse_strict_json(text, kFileLimits);
  if (!parsed) return std::nullopt;
  return decode_preferences(*parsed);
}

std::string format_preferences(const NativePreferences& p) {
  return std::string("{\n") + "  \"zoomPercent\": " + std::to_string(p.zoom_percent) + ",\n" +
         "  \"closeToTray\": " + flag(p.close_to_tray) + ",\n" +
         "  \"reduceMotion\": " + flag(p.reduce_motion) + ",\n" +
         "  \"launchAtLogin\": " + flag(p.launch_at_login) + ",\n" +
         "  \"automaticUpdates\": " + flag(p.automatic_updates) + "\n}";
}

nlohmann::ordered_json preferences_json(const NativePreferences& p) {
  return {{"zoomPercent", p.zoom_percent},
          {"closeToTray", p.close_to_tray},
          {"reduceMotion", p.reduce_motion},
          {"launchAtLogin", p.launch_at_login},
          {"automaticUpdates", p.automatic_updates}};
}

}  // namespace zelko
