#pragma once
#include <expected>
#include <memory>
#include <string>

#include "core/app.hpp"

namespace zelko {

// Runs first on the main thread when the event loop is ready, before setup. Unless the
// launch is quiet, makes the product window hidden and starts loading its page, so the page
// loads while setup runs; then makes the configured shell window, hidden, with its recorded
// geometry. Returns the shell, or null (logged) when it could not be made.
std::shared_ptr<platform::Window> create_start_up_windows(App& app);

// Runs once on the main thread when the event loop is ready, after the shell window was
// created. An error stops the application before any window is shown.
std::expected<void, std::string> setup(App& app);

// Main thread, after setup succeeded: puts back the shell's recorded visibility when
// start-up showed no window. A shell shown with the reason the product window could not
// open, or hidden behind the product window, stays as it is.
void restore_shell_visibility(App& app, platform::Window& shell);

}  // namespace zelko
