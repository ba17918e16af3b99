#pragma once
// The product window's zoom: a stored preference, stepped from the View menu within
// 80..150 percent and put back into the window when it is created.
#include <cstdint>
#include <expected>
#include <string>

#include "core/app.hpp"
#include "platform/host.hpp"
#include "prefs/native_preferences.hpp"

namespace zelko {

// Sets the window's web-view zoom to percent / 100.
platform::Status apply_zoom(platform::Window& window, std::uint16_t percent);

// Main thread. Steps the stored zoom by `step` (+10 or -10), kept within 80..150.
std::expected<NativePreferences, std::string> update_zoom(App& app, int step);

// Main thread. Stores and saves `percent` (already within 80..150), zooms the product
// window when there is one and tells the pages; the stored record, or what failed.
std::expected<NativePreferences, std::string> set_zoom_percent(App& app, std::uint16_t percent);

}  // namespace zelko
