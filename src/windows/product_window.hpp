#pragma once
// The product window, created on first need and brought forward afterwards, and the
// fallback to the shell window when it cannot be opened.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "platform/host.hpp"

namespace zelko {

enum class SettingsView { Closed, Requested };

inline constexpr int kProductWidth = 1280;
inline constexpr int kProductHeight = 840;
inline constexpr int kProductMinWidth = 1000;
inline constexpr int kProductMinHeight = 720;

platform::WindowOptions product_window_options(App& app, SettingsView settings);

// The configured fallback shell, held to its own page.
platform::WindowOptions shell_window_options(const App& app);

// Main thread, before setup: makes the product window hidden, with its recorded geometry,
// and starts loading its page, so the page loads while start-up goes on. The window stays
// hidden until show_product_window shows it as if it had just made it.
std::expected<std::shared_ptr<platform::Window>, std::string> preload_product_window(App& app);

// Main thread. Returns the shown and focused product window, or the host's error text.
std::expected<std::shared_ptr<platform::Window>, std::string> show_product_window(
    App& app, SettingsView settings);

// Main thread. Shows the product window, or the shell window with the reason; never fails.
void show_available_window(App& app);

// Main thread. Shows and focuses the shell window and sends its page the reason; logs when
// there is no shell.
void show_shell_with_error(App& app, const std::string& reason);

// What the shell says when the product window's page kept crashing.
inline constexpr std::string_view kPageFailedText =
    "The Zelko window stopped working twice in a minute; open it again from the tray to retry";

// Creates a window and puts back its recorded state, all of it but visibility, which the
// caller decides (the product window stays hidden until it has been restored).
std::expected<std::shared_ptr<platform::Window>, std::string> create_restored_window(
    App& app, const platform::WindowOptions& options);

}  // namespace zelko
