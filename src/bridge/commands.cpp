#include "bridge/commands.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/access.hpp"
#include "bridge/args.hpp"
#include "bridge/command_rows.hpp"
#include "bridge/envelope.hpp"
#include "bridge/test_event.hpp"
#include "config/settings.hpp"
#include "util/log.hpp"
#include "util/strict_json.hpp"
#include "util/task_pool.hpp"

namespace zelko::bridge {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The table, assembled once from the subsystems' rows in a fixed order; it never changes
// afterwards, so a task may keep a pointer to its row.
std::span<const Command> table() {
  static const std::vector<Command> rows = [] {
    std::vector<Command> all;
    for (auto part : {api_commands(), update_commands(), windows_commands(), links_commands(),
                      prefs_commands(), notify_commands()})
      all.insert(all.end(), part.begin(), part.end());
    return all;
  }();
  return rows;
}

// A handler must not let anything escape to the main loop or a worker; if one does, the
// call still gets its one reply.
Reply run_guarded(const Command& command, App& app, const json& args, std::string_view label) {
  try {
    return command.run(app, args, label);
  } catch (const std::exception& e) {
    log::error("the " + std::string(command.name) + " command failed: " + e.what());
  } catch (...) {
    log::error("the " + std::string(command.name) + " command failed");
  }
  return std::unexpected("The " + std::string(command.name) + " command failed unexpectedly");
}

Reply run_call(const Command& command, App& app, const CommandCall& call) {
  if (auto ok = check_call_arguments(command.name, call.args, call.repeated_key); !ok)
    return std::unexpected(ok.error());
  return run_guarded(command, app, call.args, call.window_label);
}

// A command answered later: its reply may come after this returns, or at once; if the
// handler throws before it answered, the call still gets its one reply.
void start_call(const Command& command, App& app, const CommandCall& call,
                std::function<void(Reply)> reply) {
  if (auto ok = check_call_arguments(command.name, call.args, call.repeated_key); !ok)
    return reply(std::unexpected(ok.error()));
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto once = [answered, reply](Reply r) {
    if (!answered->exchange(true)) reply(std::move(r));
  };
  try {
    command.start(app, call.args, call.window_label, once);
    return;
  } catch (const std::exception& e) {
    log::error("the " + std::string(command.name) + " command failed: " + e.what());
  } catch (...) {
    log::error("the " + std::string(command.name) + " command failed");
  }
  once(std::unexpected("The " + std::string(command.name) + " command failed unexpectedly"));
}

std::string allow_permission(const BuildConfig& config, std::string_view command) {
  const auto it = std::ranges::find(config.command_permissions, command, &CommandPermission::command);
  return it == config.command_permissions.end() ? std::string() : it->allow;
}

void host_operation(App& app, std::string_view op, const json& args,
                    const std::optional<std::string>& repeated_key, const platform::PageCall& call,
                    const std::function<void(Reply)>& reply) {
  if (settings::kAutomation && op == "emit_test_event")
    return emit_test_event(app, args, repeated_key, call, reply);
  const auto operations = host_operations();
  const auto it = std::ranges::find(operations, op, &HostOperation::name);
  if (it == operations.end())
    return reply(std::unexpected("The host operation " + std::string(op) + " does not exist"));
  if (auto ok = check_access(app.services.config, call.window_label, call.page_url, it->permission,
                             "The host operation " + std::string(op));
      !ok)
    return reply(std::unexpected(ok.error()));
  if (auto ok = check_call_arguments(op, args, repeated_key); !ok)
    return reply(std::unexpected(ok.error()));
  auto window = app.services.host.find_window(call.window_label);
  if (!window) return reply(std::unexpected("The calling window is not open"));
  if (auto done = it->run(*window, Args(it->name, args)); !done)
    return reply(std::unexpected(done.error()));
  reply(ordered_json(nullptr));
}

// Sends each envelope on; a second one is dropped, so the page hears back exactly once
// whichever path answers first.
struct ReplyOnce {
  using Beside = std::function<void(std::string, std::vector<std::string>)>;
  explicit ReplyOnce(std::function<void(std::string)> to_page, Beside to_page_beside = {})
      : send(std::move(to_page)), send_beside(std::move(to_page_beside)) {}
  void operator()(std::string envelope, std::vector<std::string> side = {}) {
    if (sent.exchange(true)) return;
    if (side.empty())
      send(std::move(envelope));
    else
      send_beside(std::move(envelope), std::move(side));
  }
  // Large strings of a reply go beside its text only where the page's side takes them.
  void answer(Reply reply) {
    if (!send_beside) return (*this)(reply_envelope(reply));
    std::vector<std::string> side;
    std::string envelope = reply_envelope_beside(std::move(reply), side);
    (*this)(std::move(envelope), std::move(side));
  }
  std::function<void(std::string)> send;
  Beside send_beside;
  std::atomic<bool> sent = false;
};

// In a catch block: logs what escaped and answers the page if nothing has yet.
void answer_failure(ReplyOnce* once, const std::function<void(std::string)>& send,
                    std::string_view envelope) noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& e) {
      log::error(std::string("a bridge message failed: ") + e.what());
    } catch (...) {
      log::error("a bridge message failed");
    }
  } catch (...) {
    // The log is best effort.
  }
  try {
    if (once)
      (*once)(std::string(envelope));
    else if (send)
      send(std::string(envelope));
  } catch (...) {
    // Nothing more can reach the page.
  }
}

}  // namespace

std::span<const Command> command_table() { return table(); }

const Command* find_command(std::string_view name) {
  const auto rows = table();
  const auto it = std::ranges::find(rows, name, &Command::name);
  return it == rows.end() ? nullptr : &*it;
}

void dispatch(App& app, CommandCall call, std::function<void(Reply)> reply) {
  const Command* command = find_command(call.command);
  if (!command) return reply(std::unexpected("The command " + call.command + " does not exist"));
  if (auto ok = check_access(app.services.config, call.window_label, call.page_url,
                             allow_permission(app.services.config, command->name),
                             "The " + call.command + " command");
      !ok)
    return reply(std::unexpected(ok.error()));

  if (command->mode == Mode::Later) return start_call(*command, app, call, std::move(reply));
  auto answer = [&app, command](const CommandCall& c, const std::function<void(Reply)>& send) {
    Reply r = run_call(*command, app, c);
    if (!r || !r->is_discarded()) send(std::move(r));
  };
  if (command->mode == Mode::Sync) return answer(call, reply);
  app.services.tasks.spawn([answer, call = std::move(call), reply = std::move(reply)] {
    answer(call, reply);
  });
}

void on_page_call(App& app, platform::PageCall call) noexcept {
  constexpr std::string_view kNotValid = "The bridge message is not valid";
  std::shared_ptr<ReplyOnce> once;
  try {
    once = std::make_shared<ReplyOnce>(std::move(call.reply), std::move(call.reply_beside));
    auto respond = [once](Reply r) { once->answer(std::move(r)); };
    auto refuse = [&] { respond(std::unexpected(std::string(kNotValid))); };

    // The strings beside the message count towards its size.
    std::size_t total = call.message.size();
    for (const auto& part : call.side) total += part.size();
    if (total > kBridgeMessageLimits.max_bytes) return refuse();

    auto parsed = parse_strict_json(call.message, kBridgeMessageLimits);
    std::optional<std::string> repeated_key;
    if (!parsed && parsed.error().problem == JsonProblem::DuplicateKey &&
        parsed.error().duplicate_depth > 1) {
      // A key repeated inside the arguments is the command's argument error, given once the
      // call is known to be allowed; read the message to find the call.
      repeated_key = std::move(parsed.error().duplicate_key);
      parsed = parse_capped_json(call.message, kBridgeMessageLimits);
    }
    // A repeated kind or name leaves the call itself unknown.
    if (!parsed || !parsed->is_object()) return refuse();
    json& message = *parsed;
    if (!call.side.empty() && !place_side_strings(message, call.side)) return refuse();
    const auto kind = message.find("kind");
    const auto name = message.find("name");
    if (kind == message.end() || !kind->is_string() || name == message.end() ||
        !name->is_string())
      return refuse();
    std::string name_text = name->get<std::string>();
    json args = json::object();
    if (auto given = message.find("args"); given != message.end()) args = std::move(*given);

    if (*kind == "host")
      return host_operation(app, name_text, args, repeated_key, call, respond);
    if (*kind != "command") return refuse();
    return dispatch(app,
                    {std::move(name_text), std::move(args), call.window_label, call.page_url,
                     std::move(repeated_key)},
                    std::move(respond));
  } catch (...) {
    answer_failure(once.get(), call.reply,
                   R"({"ok":false,"error":"The bridge message is not valid"})");
  }
}

}  // namespace zelko::bridge
