#pragma once
// The outcome of a platform call that gives nothing on success: empty, or the error text.
#include <expected>
#include <string>

namespace zelko::platform {

using Status = std::expected<void, std::string>;

}  // namespace zelko::platform
