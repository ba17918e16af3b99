// The commands of the updater: release information, the check and the install.
#include "bridge/command_rows.hpp"
#include "update/updates.hpp"

namespace zelko::bridge {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

Reply install_update(App& app, const json&, std::string_view) {
  if (auto r = zelko::install_update(app); !r) return std::unexpected(r.error());
  return kNoReply;  // the application is restarting
}

Reply get_release_info(App& app, const json&, std::string_view) {
  ordered_json info;
  info["currentVersion"] = app.services.config.version;
  info["channel"] = app.services.config.release_channel;
  info["updaterConfigured"] = true;
  return info;
}

Reply check_for_updates(App& app, const json&, std::string_view) {
  return zelko::check_for_updates(app);
}

constexpr Command kRows[] = {
    {"install_update", Mode::Task, install_update},
    {"get_release_info", Mode::Sync, get_release_info},
    {"check_for_updates", Mode::Task, check_for_updates},
};

}  // namespace

std::span<const Command> update_commands() { return kRows; }

}  // namespace zelko::bridge
