#pragma once
// The count badge on the application's launcher icon.
#include <cstdint>
#include <optional>

#include "platform/status.hpp"

namespace zelko::platform {

class Badge {
 public:
  virtual ~Badge() = default;
  // Any thread. A count shows it; nothing removes the badge.
  virtual Status set_count(std::optional<std::int64_t> count) = 0;
};

}  // namespace zelko::platform
