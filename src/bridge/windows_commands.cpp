// The commands of the windows subsystem: the unread badge.
#include "bridge/command_rows.hpp"
#include "windows/badge.hpp"

namespace zelko::bridge {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

Reply set_unread_badge(App& app, const json& args, std::string_view) {
  auto rooms = Args("set_unread_badge", args).optional_integer("rooms");
  if (!rooms) return std::unexpected(rooms.error());
  if (auto r = zelko::set_unread_badge(app, *rooms); !r) return std::unexpected(r.error());
  return ordered_json(nullptr);
}

constexpr Command kRows[] = {
    {"set_unread_badge", Mode::Sync, set_unread_badge},
};

}  // namespace

std::span<const Command> windows_commands() { return kRows; }

}  // namespace zelko::bridge
