#pragma once
// What the per-subsystem adapter files share: the rows each one exports for the command
// table, the host's own operations, and the helpers their handlers use. Handlers pass an
// error on with an explicit early return: `if (!x) return std::unexpected(x.error());`.
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "bridge/args.hpp"
#include "bridge/commands.hpp"
#include "platform/host.hpp"

namespace zelko::bridge {

// Each subsystem's rows, in the documented order of its commands.
std::span<const Command> api_commands();
std::span<const Command> windows_commands();
std::span<const Command> update_commands();
std::span<const Command> prefs_commands();
std::span<const Command> links_commands();
std::span<const Command> notify_commands();

// An operation of the host itself (not a command of the table), run on the calling window
// once its permission is granted and its arguments are an object.
struct HostOperation {
  std::string_view name;
  std::string_view permission;
  platform::Status (*run)(platform::Window& window, const Args& args);
};

std::span<const HostOperation> host_operations();

// Handlers whose subject is not built yet still decode their arguments, so pages see the
// same argument errors they will see later.
inline Reply not_yet(std::string_view name) {
  return std::unexpected("The " + std::string(name) + " command is not available yet");
}

// The state a handler needs; missing only before start-up has built it.
template <typename State>
std::expected<State*, std::string> state(const std::unique_ptr<State>& slot,
                                         std::string_view command) {
  if (!slot) return std::unexpected("The " + std::string(command) + " command is not ready yet");
  return slot.get();
}

}  // namespace zelko::bridge
