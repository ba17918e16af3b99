#pragma once
#include <expected>
#include <string>

#include "app/app.hpp"

namespace zelko {

// Runs once on the main thread when the event loop is ready, after the shell window was
// created. An error stops the application before any window is shown.
std::expected<void, std::string> setup(App& app);

}  // namespace zelko
