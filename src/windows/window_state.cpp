#include "windows/window_state.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "util/atomic_file.hpp"
#include "util/log.hpp"
#include "util/read_file.hpp"

namespace zelko {

using platform::StateFlags;
using platform::Status;
using platform::Window;
using platform::WindowState;

namespace {

// Sizes and positions beyond this are not a real screen: such an entry is ignored and the
// window opens at its default size.
constexpr int kLimit = 100'000;
// A few windows' entries take a few hundred bytes each.
constexpr std::size_t kMaxFileSize = 1024 * 1024;

bool is_int(const nlohmann::json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_number_integer();
}

bool is_bool(const nlohmann::json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_boolean();
}

// Fits an int and lies within a plausible screen area.
std::optional<int> plausible(const nlohmann::json& value, int min) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(kLimit))
    return std::nullopt;
  const auto v = value.get<std::int64_t>();
  if (v < min || v > kLimit) return std::nullopt;
  return static_cast<int>(v);
}

bool well_typed(const nlohmann::json& entry) {
  if (!entry.is_object()) return false;
  for (const char* key : {"width", "height", "x", "y"})
    if (!is_int(entry, key)) return false;
  for (const char* key : {"hasPosition", "maximized", "visible", "decorated", "fullscreen"})
    if (!is_bool(entry, key)) return false;
  return true;
}

// A well-typed entry; nullopt when its geometry is absurd.
std::optional<WindowState> parse_entry(const nlohmann::json& entry) {
  const auto width = plausible(entry["width"], 1);
  const auto height = plausible(entry["height"], 1);
  const auto x = plausible(entry["x"], -kLimit);
  const auto y = plausible(entry["y"], -kLimit);
  if (!width || !height || !x || !y) return std::nullopt;
  return WindowState{.width = *width,
                     .height = *height,
                     .x = *x,
                     .y = *y,
                     .has_position = entry["hasPosition"].get<bool>(),
                     .maximized = entry["maximized"].get<bool>(),
                     .visible = entry["visible"].get<bool>(),
                     .decorated = entry["decorated"].get<bool>(),
                     .fullscreen = entry["fullscreen"].get<bool>()};
}

nlohmann::ordered_json to_json(const WindowState& s) {
  return {{"width", s.width},         {"height", s.height},
          {"x", s.x},                 {"y", s.y},
          {"hasPosition", s.has_position}, {"maximized", s.maximized},
          {"visible", s.visible},     {"decorated", s.decorated},
          {"fullscreen", s.fullscreen}};
}

}  // namespace

WindowStateStore::WindowStateStore(std::filesystem::path file) : file_(std::move(file)) {
  const auto text = read_whole_file(file_, kMaxFileSize);
  if (!text) return;
  const auto root = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) {
    log::warn("the window state file is unreadable; windows open at their default size");
    return;
  }
  std::map<std::string, WindowState, std::less<>> states;
  for (const auto& [label, entry] : root.items()) {
    if (!well_typed(entry)) {
      log::warn("the window state file is unreadable; windows open at their default size");
      return;
    }
    if (auto state = parse_entry(entry)) states.emplace(label, *state);
  }
  states_ = std::move(states);
}

Status WindowStateStore::restore(Window& window, StateFlags flags) const {
  const auto it = states_.find(window.label());
  if (it == states_.end()) return {};  // first run: the configured geometry stands
  window.apply_state(it->second, flags);
  return {};
}

void WindowStateStore::record(const Window& window) { remember(window.label(), window.state()); }

void WindowStateStore::record_closing(const Window& window) {
  WindowState state = window.state();
  state.visible = false;
  remember(window.label(), state);
}

void WindowStateStore::remember(const std::string& label, WindowState state) {
  // A window that cannot report its position (never shown, or on Wayland) keeps the one
  // recorded before, for the next session that can place it.
  if (const auto it = states_.find(label); !state.has_position && it != states_.end()) {
    state.x = it->second.x;
    state.y = it->second.y;
    state.has_position = it->second.has_position;
  }
  if (!state.maximized_known) {
    const auto it = states_.find(label);
    state.maximized = it != states_.end() && it->second.maximized;
  }
  states_[label] = state;
}

Status WindowStateStore::save_all(const std::vector<std::shared_ptr<Window>>& windows) {
  for (const auto& window : windows)
    if (window) record(*window);
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  for (const auto& [label, state] : states_) root[label] = to_json(state);
  return write_file_atomically(file_, root.dump(2) + "\n");
}

}  // namespace zelko
