#pragma once
#include <string_view>

namespace zelko {

// Every lookup of a window goes through these labels.
inline constexpr std::string_view kProductLabel = "product";
inline constexpr std::string_view kShellLabel = "shell";

}  // namespace zelko
