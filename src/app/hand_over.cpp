#include "app/hand_over.hpp"

#include <cstdlib>
#include <memory>

#include "links/deep_links.hpp"
#include "util/log.hpp"

namespace zelko {

HandOver::HandOver(platform::Host& host, std::vector<std::string> args,
                   std::string running_version, Steps steps)
    : host_(host),
      args_(std::move(args)),
      running_version_(std::move(running_version)),
      steps_(std::move(steps)) {}

bool HandOver::on_main(std::function<void()> step) {
  // Shared with the posted task, which never runs when the loop has ended.
  auto ran = std::make_shared<bool>(false);
  host_.post_to_main([this, ran, step = std::move(step)] {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
    }
    step();
    std::lock_guard lock(mutex_);
    *ran = true;
    ran_.notify_all();
  });
  std::unique_lock lock(mutex_);
  ran_.wait(lock, [&] { return *ran || closed_; });
  return *ran;
}

void HandOver::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  ran_.notify_all();
}

std::expected<void, std::string> HandOver::operator()(const update::InstalledRelease& release) {
  // The user asked for the install, so the new version comes up with its window; a link
  // this instance was started with was served then and must not be served again.
  std::vector<std::string> next;
  for (std::size_t i = 0; i < args_.size(); ++i)
    if (i == 0 || (args_[i] != "--autostart" && !is_link(args_[i]))) next.push_back(args_[i]);

  if (!on_main([this] {
        steps_.step_aside();
        away_ = true;
      }))
    return std::unexpected("Zelko Desktop is closing; version " + release.version +
                           " starts next time");

  auto started = steps_.start(release.executable, std::move(next));
  if (started) {
    host_.post_to_main([this] { host_.exit(EXIT_SUCCESS); });
    // Only now is the version before no longer needed as the way back from a new version
    // that does not start; the ones before it go.
    if (release.remove_old_versions) {
      auto removed = release.remove_old_versions();
      if (!removed)
        log::warn("could not remove old desktop versions: " + removed.error());
      else
        for (const auto& version : *removed) log::info("removed desktop version " + version);
    }
    return {};
  }

  log::error("desktop update " + release.version + " did not start (" + started.error() +
             "); going back to " + running_version_);
  std::string text = "Version " + release.version + " did not start; version " +
                     running_version_ + " is in use again";
  if (auto r = release.roll_back(); !r) {
    log::error("could not make the previous desktop version active again: " + r.error());
    text = "Version " + release.version + " did not start, and making version " +
           running_version_ + " active again failed: " + r.error();
  }
  (void)on_main([this] {
    if (steps_.come_back()) {
      away_ = false;
      return;
    }
    // A launch while the claim was free made its own instance, which is the application now.
    log::info("another instance started while the update was starting; this one ends");
    host_.exit(EXIT_SUCCESS);
  });
  return std::unexpected(text);
}

}  // namespace zelko
