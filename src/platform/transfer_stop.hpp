#pragma once
// Set once, when the application quits: every transfer in flight ends within about a second
// and new ones fail at once, so a Quit does not keep the process (and its single-instance
// claim) alive for a call's whole time limit or a download's whole length.
#include <atomic>
#include <memory>

namespace zelko::platform {

// Null: the transfers are never ended early.
using TransferStop = std::shared_ptr<const std::atomic<bool>>;

}  // namespace zelko::platform
