#pragma once
// Single-instance guard: the first process becomes the primary and listens for later
// launches; a later process hands its arguments to the primary and ends.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelko::platform {

struct LaunchRequest {
  std::vector<std::string> args;  // program path first
  std::string cwd;
  std::string startup_id;  // DESKTOP_STARTUP_ID or XDG_ACTIVATION_TOKEN, may be empty
};

// Called on the guard's listener thread for every accepted second launch.
using SecondLaunchHandler = std::function<void(LaunchRequest)>;

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;  // stops listening and lets go of the claim
  // Takes no more hand-overs but keeps the claim, for an instance that is ending: a later
  // launch then waits for the claim (a short while) instead of handing over to it.
  virtual void stop_listening() = 0;
};

struct InstanceClaim {
  // Set when this process is the primary; it listens until destroyed.
  std::unique_ptr<SingleInstance> primary;
};

// How long a launch waits for a primary that holds the claim but takes no hand-over (it is
// ending, or just starting) before it gives up. An ending primary ends its transfers at once
// and lets go within about a second; this leaves room for a loaded machine.
inline constexpr std::chrono::milliseconds kEndingPrimaryWait = std::chrono::seconds(10);

// Claims the primary role in `runtime_dir` (created 0700 when missing, refused when it is
// a link, not ours, or open to others), or hands `self` to the running primary and
// returns a claim without a primary. A primary that is ending is waited for, up to
// `patience`, and then succeeded.
std::expected<InstanceClaim, std::string> claim_single_instance(
    const std::filesystem::path& runtime_dir, const LaunchRequest& self,
    SecondLaunchHandler on_second_launch,
    std::chrono::milliseconds patience = kEndingPrimaryWait);

}  // namespace zelko::platform
