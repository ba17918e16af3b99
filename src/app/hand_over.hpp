#pragma once
// Handing the application over to a newly installed version. This instance steps aside (its
// window state saved, its windows hidden, its single-instance claim let go), starts the new
// version and waits for it to report its setup complete; only then does it end. When the
// new version does not come up, the version that ran before is made active again and this
// instance carries on as it was, so the page that asked for the install hears why.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host.hpp"
#include "update/updater.hpp"

namespace zelko {

// How long a newly installed version has to complete its setup.
inline constexpr auto kNewVersionReadyLimit = std::chrono::seconds(60);

class HandOver {
 public:
  struct Steps {
    // Main thread: saves the window state, hides the windows, lets go of the claim.
    std::function<void()> step_aside;
    // Main thread, after the new version failed: takes the claim back and shows the windows
    // again. False when another instance took the claim meanwhile; this one then ends.
    std::function<bool()> come_back;
    // Starts the program with these arguments (program path first) and waits for its ready
    // signal.
    std::function<std::expected<void, std::string>(const std::filesystem::path& executable,
                                                   std::vector<std::string> args)>
        start;
  };

  // `args` are this process's, program path first.
  HandOver(platform::Host& host, std::vector<std::string> args, std::string running_version,
           Steps steps);

  // Worker thread, once the release is installed; blocks until the outcome. Nothing when the
  // new version runs (the event loop has been asked to end, and the versions before the
  // previous one are removed), else the text for the page. The new version gets this
  // process's arguments but "--autostart" and links.
  std::expected<void, std::string> operator()(const update::InstalledRelease& release);

  // Main thread, once the event loop has ended: a hand-over waiting for it gives up.
  void close();

  // Main thread: this instance has stepped aside and not come back. Its windows are hidden
  // and its claim gone, so it ends without saving the window state again.
  bool away() const { return away_; }

 private:
  // Runs `step` on the main thread and waits for it; false when the loop ended first.
  bool on_main(std::function<void()> step);

  platform::Host& host_;
  const std::vector<std::string> args_;
  const std::string running_version_;
  const Steps steps_;
  std::mutex mutex_;
  std::condition_variable ran_;
  bool closed_ = false;
  bool away_ = false;  // main thread
};

}  // namespace zelko
