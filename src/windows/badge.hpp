#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/app.hpp"

namespace zelko {

// Shows the unread count on the launcher icon; nothing, 0 or less removes it. Only while
// the product window exists. Any thread.
std::expected<void, std::string> set_unread_badge(App& app, std::optional<std::int64_t> count);

}  // namespace zelko
