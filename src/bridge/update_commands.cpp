// The commands of the updater: release information, the check and the install.
#include "bridge/command_rows.hpp"

namespace zelko::bridge {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

Reply install_update(App&, const json&, std::string_view) { return not_yet("install_update"); }

Reply get_release_info(App& app, const json&, std::string_view) {
  ordered_json info;
  info["currentVersion"] = app.services.config.version;
  info["channel"] = app.services.config.release_channel;
  info["updaterConfigured"] = true;
  return info;
}

Reply check_for_updates(App&, const json&, std::string_view) {
  return not_yet("check_for_updates");
}

constexpr Command kRows[] = {
    {"install_update", Mode::Task, install_update},
    {"get_release_info", Mode::Sync, get_release_info},
    {"check_for_updates", Mode::Task, check_for_updates},
};

}  // namespace

std::span<const Command> update_commands() { return kRows; }

}  // namespace zelko::bridge
