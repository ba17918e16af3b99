/*
 * Connects the pages' two requests, check and install, to an updater made anew for each. A check
 * stores the release it found together with its settings in the shared pending slot, and an
 * install takes both out again. So an install works only after a check that found something, and a
 * later check replaces or clears what an earlier one left.
 */
#include "update/updates.hpp"

#include <type_traits>

#include "core/app.hpp"
#include "pages/events.hpp"
#include "url/url.hpp"
#include "util/log.hpp"

namespace zelko {

// The handle spells the factory's type out, as it only declares the updater's types.
static_assert(std::is_same_v<decltype(App::Services::make_updater), update::UpdaterFactory>);

namespace {

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

void override_from_environment(std::string& setting, const char* variable) {
  // An unset variable and an empty one both leave the build's value in place.
  if (const char* value = std::getenv(variable); value && *value) setting = value;
}

}  // namespace

update::UpdaterSettings updater_settings(const BuildConfig& config) {
  update::UpdaterSettings settings{.endpoint = std::string(config.update_manifest_url),
                                     .public_key = std::string(config.update_public_key),
                                     .extra_ca_file = {}};
  if (config.api_environment == ApiEnvironment::Local) {
    override_from_environment(settings.endpoint, kDevUpdateUrlVariable);
    override_from_environment(settings.public_key, kDevUpdatePublicKeyVariable);
    override_from_environment(settings.extra_ca_file, kDevUpdateCaVariable);
  }
  return settings;
}

std::expected<nlohmann::ordered_json, std::string> check_for_updates(App& app) {
  const std::string_view current_version = app.services.config.version;
  update::UpdaterSettings settings = updater_settings(app.services.config);
  const auto endpoint = url::parse(settings.endpoint);
  if (!endpoint) return fail(url::describe(endpoint.error()));
  if (endpoint->scheme() != "https") return fail(kUpdateEndpointNotHttps);
  // The address as parsed is the one used.
  settings.endpoint = std::string(endpoint->href());

  // The factory receives the settings with the normalised address, and the same settings are held
  // for the install.
  auto updater = app.services.make_updater(settings, current_version);
  if (!updater) return std::unexpected(updater.error());
  auto found = (*updater)->check();
  if (!found) return std::unexpected(found.error());

  // The reply copies the version and notes before the release is moved into the pending slot
  // below; building it afterwards would read moved-from strings.
  nlohmann::ordered_json reply;
  reply["currentVersion"] = current_version;
  reply["availableVersion"] = *found ? nlohmann::ordered_json((*found)->version) : nullptr;
  reply["notes"] = *found && (*found)->notes ? nlohmann::ordered_json(*(*found)->notes) : nullptr;

  // Without a slot to hold the release no install could follow, so the check fails instead of
  // announcing an update.
  if (!app.state.pending_update) return fail(kPendingUpdateUnavailable);
  if (*found)
    app.state.pending_update->replace(HeldRelease{std::move(**found), std::move(settings)});
  else
    app.state.pending_update->replace(std::nullopt);
  return reply;
}

std::expected<void, std::string> install_update(App& app) {
  if (!app.state.pending_update) return fail(kPendingUpdateUnavailable);
  // Taking empties the slot, so two installs cannot use the same release, and after a failed
  // install a new check is needed.
  std::optional<HeldRelease> held = app.state.pending_update->take();
  if (!held) return fail(kCheckBeforeInstalling);

  // The held settings are used instead of fresh ones, so the public key is the one from the check
  // even if the environment has changed since.
  auto updater = app.services.make_updater(held->settings, app.services.config.version);
  if (!updater) return std::unexpected(updater.error());
  platform::Host& host = app.platform.host;
  auto installed = (*updater)->download_and_install(
      held->release,
      [&host](std::uint64_t chunk_length, std::optional<std::uint64_t> content_length) {
        nlohmann::ordered_json progress;
        progress["chunkLength"] = chunk_length;
        // A response that announced no length gives the pages a JSON null, not a zero.
        progress["contentLength"] =
            content_length ? nlohmann::ordered_json(*content_length) : nullptr;
        (void)emit(host, "native-update-progress", progress);
      },
      [&host] { (void)emit(host, "native-update-downloaded", nullptr); });
  if (!installed) return std::unexpected(installed.error());

  log::info("desktop update installed; restarting");
  // By now the new version is already installed and active; only the restart is lacking, and
  // nothing is rolled back.
  if (!app.hand_over) return fail(kRestartUnavailable);
  return app.hand_over(*installed);
}

}  // namespace zelko
