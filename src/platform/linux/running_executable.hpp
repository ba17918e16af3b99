#pragma once
// Where the running program lives: the login entry and the updater both start it again.
#include <expected>
#include <filesystem>
#include <string>

namespace zelko::platform::gtk {

// The running executable's absolute path, from /proc/self/exe.
std::expected<std::filesystem::path, std::string> running_executable();

}  // namespace zelko::platform::gtk
