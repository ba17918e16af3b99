#pragma once
// The update check and install the pages drive: the release a check found is held until an
// install takes it; progress reaches every page as events; a successful install restarts
// the application into the new version.
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "update/updater.hpp"

namespace zelko {

struct App;
struct BuildConfig;

inline constexpr std::string_view kUpdateEndpointNotHttps =
    "The desktop update endpoint must use HTTPS";
inline constexpr std::string_view kPendingUpdateUnavailable = "The pending update is unavailable";
inline constexpr std::string_view kCheckBeforeInstalling = "Check for an update before installing";
inline constexpr std::string_view kRestartUnavailable =
    "The update is installed; it starts when Zelko Desktop is next opened";

// Development builds (the Local API environment) take these from the environment at every
// check; other builds ignore them.
inline constexpr const char* kDevUpdateUrlVariable = "ZELKO_DEV_UPDATE_URL";
inline constexpr const char* kDevUpdatePublicKeyVariable = "ZELKO_DEV_UPDATE_PUBKEY";
inline constexpr const char* kDevUpdateCaVariable = "ZELKO_DEV_UPDATE_CA";

// A release found by a check, with the settings it was found with.
struct HeldRelease {
  update::Release release;
  update::UpdaterSettings settings;
};

// The release the last check found, or nothing.
class PendingUpdate {
 public:
  void replace(std::optional<HeldRelease> release) {
    std::lock_guard lock(mutex_);
    held_ = std::move(release);
  }
  // Takes the release out, leaving nothing.
  std::optional<HeldRelease> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(held_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<HeldRelease> held_;
};

// The updater settings of this build, read again at every check.
update::UpdaterSettings updater_settings(const BuildConfig& config);

// Any thread. The UpdateCheck record, or an error text.
std::expected<nlohmann::ordered_json, std::string> check_for_updates(App& app);

// Any thread but the main one (it waits for the download and the new version's start). On
// success the application is ending for the installed version and the page gets no answer;
// a new version that does not come up is an error like any other.
std::expected<void, std::string> install_update(App& app);

}  // namespace zelko
