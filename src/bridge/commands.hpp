#pragma once
// The table of the eighteen commands pages may call, and the dispatch of one call: the name
// matched exactly, the access grants checked, the arguments decoded in order, the handler
// run at once or as a task, and exactly one reply. Each subsystem's handlers and rows live
// in bridge/<subsystem>_commands.cpp.
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "bridge/envelope.hpp"
#include "util/strict_json.hpp"

namespace zelko::bridge {

// A handler's success that sends the page nothing: the application is restarting, and its
// pages go with it.
inline const nlohmann::ordered_json kNoReply(nlohmann::ordered_json::value_t::discarded);

// Sync: run on the main thread, answered when it returns. Task: run on a worker. Later: run
// on the main thread and answered there once the platform service it started has answered.
enum class Mode { Sync, Task, Later };

using ReplyLater = std::function<void(Reply)>;

struct Command {
  std::string_view name;
  Mode mode;
  // Sync and Task: decodes the arguments in their documented order, fetches state, runs
  // the handler.
  Reply (*run)(App& app, const nlohmann::json& args, std::string_view window_label);
  // Later: the same, answering through `reply`, once.
  void (*start)(App& app, const nlohmann::json& args, std::string_view window_label,
                ReplyLater reply) = nullptr;
};

std::span<const Command> command_table();
const Command* find_command(std::string_view name);

struct CommandCall {
  std::string command;
  nlohmann::json args;
  std::string window_label;
  std::string page_url;
  // A key the page's arguments gave twice: refused once the call is known to be allowed.
  std::optional<std::string> repeated_key = {};
};

// Main thread. `reply` is called exactly once, on the main thread for sync and later
// commands and on a worker for tasks, unless the handler answers kNoReply.
void dispatch(App& app, CommandCall call, std::function<void(Reply)> reply);

// Main thread. A page's message through the bridge: a command of the table, or one of the
// host's own operations (setting the title, starting a drag). Never throws: every message,
// however malformed, gets exactly one reply.
void on_page_call(App& app, platform::PageCall call) noexcept;

// The most a bridge message may hold, checked before it is parsed. Pages send arguments of
// several MiB (a request body); a few times that leaves headroom. The envelope and the
// deepest arguments take about five levels.
inline constexpr JsonLimits kBridgeMessageLimits{.max_bytes = std::size_t{64} << 20,
                                                 .max_depth = 64};

}  // namespace zelko::bridge
