#pragma once
// Where the native preferences are kept between runs, and reading and writing them there.
#include <expected>
#include <filesystem>
#include <string>

#include "core/app.hpp"
#include "prefs/native_preferences.hpp"

namespace zelko {

inline constexpr std::string_view kPreferencesFileName = "desktop-preferences.json";

// "desktop-preferences.json" in the configuration folder.
std::expected<std::filesystem::path, std::string> preferences_path(const App& app);

// Start-up. The stored record with its zoom normalised; the defaults when the file is
// missing, unreadable or invalid. Never writes the file.
NativePreferences load_preferences(const App& app);

// Replaces the file with the record, so a crash or a full disk leaves the old file whole.
std::expected<void, std::string> save_preferences(const App& app,
                                                  const NativePreferences& preferences);

}  // namespace zelko
