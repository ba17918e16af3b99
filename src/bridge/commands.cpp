#include "bridge/commands.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/args.hpp"
#include "bridge/command_rows.hpp"
#include "config/settings.hpp"
#include "pages/access.hpp"
#include "pages/events.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"
#include "util/strict_json.hpp"
#include "util/task_pool.hpp"
#include "util/utf8.hpp"

namespace zelko::bridge {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using pages::check_access;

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

// The arguments as a whole, checked only once the call is known to be allowed so that an
// unknown or refused call gets its own answer.
std::expected<void, std::string> check_arguments(std::string_view name, const json& args,
                                                 const std::optional<std::string>& repeated_key) {
  const Args a(name, args);
  if (auto ok = a.check_object(); !ok) return ok;
  if (repeated_key) return std::unexpected(a.repeated(*repeated_key));
  return {};
}

Reply run_call(const Command& command, App& app, const CommandCall& call) {
  if (auto ok = check_arguments(command.name, call.args, call.repeated_key); !ok)
    return std::unexpected(ok.error());
  return run_guarded(command, app, call.args, call.window_label);
}

// A command answered later: its reply may come after this returns, or at once; if the
// handler throws before it answered, the call still gets its one reply.
void start_call(const Command& command, App& app, const CommandCall& call,
                std::function<void(Reply)> reply) {
  if (auto ok = check_arguments(command.name, call.args, call.repeated_key); !ok)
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

// Builds with automation only: the event "zelko-test-event" with a string of `size` bytes
// to every listener, so benchmarks can time a large event push. Release builds lack it.
void emit_test_event(App& app, const json& args, const std::optional<std::string>& repeated_key,
                     const platform::PageCall& call, const std::function<void(Reply)>& reply) {
  constexpr std::string_view kName = "emit_test_event";
  if (auto ok = check_access(app.services.config, call.window_label, call.page_url,
                             "host:allow-listen", "The host operation emit_test_event");
      !ok)
    return reply(std::unexpected(ok.error()));
  if (auto ok = check_arguments(kName, args, repeated_key); !ok)
    return reply(std::unexpected(ok.error()));
  const auto size = args.find("size");
  if (size == args.end() || !size->is_number_unsigned() ||
      size->get<std::uint64_t>() > kBridgeMessageLimits.max_bytes)
    return reply(std::unexpected(Args(kName, args).invalid("size", "a size up to 64 MiB")));
  if (auto sent = emit(app.platform.host, "zelko-test-event",
                       ordered_json(std::string(size->get<std::size_t>(), 'x')));
      !sent)
    return reply(std::unexpected(sent.error()));
  reply(ordered_json(nullptr));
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
  if (auto ok = check_arguments(op, args, repeated_key); !ok)
    return reply(std::unexpected(ok.error()));
  auto window = app.platform.host.find_window(call.window_label);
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

// Strings from this size on travel beside a reply's text.
constexpr std::size_t kBesideBytes = std::size_t{64} << 10;

// Puts each string the page sent beside its message where the message's "side" list says:
// a path of one or two keys into the arguments, ending on the null the page left there.
// Each must be valid UTF-8, as every string read from the message is. (A page's lone
// surrogate never gets this far: the bridge refuses the message while reading it.)
bool place_side_strings(json& message, std::vector<std::string>& side) {
  if (side.size() > platform::kMaxPageCallSide) return false;
  if (!std::ranges::all_of(side, [](const std::string& s) { return is_valid_utf8(s); }))
    return false;
  const auto paths = message.find("side");
  if (paths == message.end() || !paths->is_array() || paths->size() != side.size()) return false;
  const auto args = message.find("args");
  if (args == message.end()) return false;
  for (std::size_t i = 0; i < side.size(); ++i) {
    const json& path = (*paths)[i];
    if (!path.is_array() || path.empty() || path.size() > 2) return false;
    json* place = &*args;
    for (const json& key : path) {
      if (!key.is_string() || !place->is_object()) return false;
      const auto it = place->find(key.get_ref<const std::string&>());
      if (it == place->end()) return false;
      place = &*it;
    }
    if (!place->is_null()) return false;
    *place = std::move(side[i]);
  }
  return true;
}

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

namespace {

bool takes_beside(const ordered_json& value) {
  return value.is_string() && value.get_ref<const std::string&>().size() >= kBesideBytes &&
         is_valid_utf8(value.get_ref<const std::string&>());
}

// Moves `value` into `side` and leaves the null the page's side puts it back on.
void take_beside(ordered_json& value, std::vector<std::string>& side) {
  side.push_back(std::move(value.get_ref<std::string&>()));
  value = nullptr;
}

}  // namespace

std::string reply_envelope_beside(Reply reply, std::vector<std::string>& side) {
  side.clear();
  if (!reply) return reply_envelope(reply);
  // The value itself, its members and theirs: far enough for an API answer's body. A string
  // with invalid UTF-8 stays in the text, where it is replaced as always.
  std::string paths;
  auto note = [&](std::initializer_list<std::string_view> path) {
    paths += paths.empty() ? "[" : ",";
    paths += '[';
    bool first = true;
    for (auto key : path) {
      if (!first) paths += ',';
      first = false;
      append_json_string(paths, key);
    }
    paths += ']';
  };
  ordered_json& value = *reply;
  if (takes_beside(value)) {
    take_beside(value, side);
    note({});
  } else if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (side.size() == platform::kMaxPageCallSide) break;
      if (takes_beside(member)) {
        take_beside(member, side);
        note({key});
      } else if (member.is_object()) {
        for (auto& [inner, item] : member.items()) {
          if (side.size() == platform::kMaxPageCallSide) break;
          if (!takes_beside(item)) continue;
          take_beside(item, side);
          note({key, inner});
        }
      }
    }
  }
  std::string out = R"({"ok":true,"value":)";
  append_json(out, value);
  if (!side.empty()) {
    out += R"(,"side":)";
    out += paths;
    out += ']';
  }
  out += '}';
  return out;
}

std::string reply_envelope(const Reply& reply) {
  // Written in one pass, without copying the value into an envelope first. Texts from the
  // network or the file system may carry invalid UTF-8: replaced, never a failure.
  std::string out;
  if (reply) {
    out = R"({"ok":true,"value":)";
    append_json(out, *reply);
  } else {
    out = R"({"ok":false,"error":)";
    append_json_string(out, reply.error());
  }
  out += '}';
  return out;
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
