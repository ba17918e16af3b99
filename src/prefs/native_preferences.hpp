#pragma once
// The user's native preferences: the record, its limits, its file format and the shared
// state object holding it.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zelko {

struct NativePreferences {
  std::uint16_t zoom_percent = 100;
  bool close_to_tray = true;
  bool reduce_motion = false;
  bool launch_at_login = false;
  bool automatic_updates = true;

  bool operator==(const NativePreferences&) const = default;
};

inline constexpr std::uint16_t kMinZoomPercent = 80;
inline constexpr std::uint16_t kMaxZoomPercent = 150;
inline constexpr std::uint16_t kZoomStep = 10;

// What the preference operations answer before start-up has built the shared record.
inline constexpr std::string_view kPreferencesUnavailable = "Desktop preferences are unavailable";

// Clamped to 80..150, then rounded down to a multiple of 10.
std::uint16_t normalize_zoom_percent(std::uint16_t percent);

// A record from a parsed JSON object, as stored or as sent by a page: missing keys take
// their defaults, other keys are ignored; nothing when it is not an object or a key has the
// wrong type (a zoom that is not an integer in 0..65535). The zoom is not normalised here.
std::optional<NativePreferences> decode_preferences(const nlohmann::json& value);

// The record from the text of a preferences file, zoom as written; nothing when the text is
// not one JSON object (a repeated key, text after it) or a value has the wrong type.
std::optional<NativePreferences> read_preferences(std::string_view text);

// The file's text: pretty-printed, keys in record order, no newline at the end.
std::string format_preferences(const NativePreferences& preferences);

// The record as the pages get it, keys in record order.
nlohmann::ordered_json preferences_json(const NativePreferences& preferences);

// The current preferences behind a lock; holders copy or replace the record and let go.
class PreferencesState {
 public:
  explicit PreferencesState(NativePreferences initial) : value_(initial) {}

  NativePreferences get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(const NativePreferences& value) {
    std::lock_guard lock(mutex_);
    value_ = value;
  }
  // Changes the zoom alone and gives back the whole record as it now stands.
  NativePreferences set_zoom(std::uint16_t percent) {
    std::lock_guard lock(mutex_);
    value_.zoom_percent = percent;
    return value_;
  }
  // Runs `f` with the record while holding the lock (for work that must not interleave
  // with a change, such as applying the zoom to a new window).
  template <typename F>
  auto with_locked(F&& f) const {
    std::lock_guard lock(mutex_);
    return f(value_);
  }

 private:
  mutable std::mutex mutex_;
  NativePreferences value_;
};

}  // namespace zelko
