#include "bridge/commands.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

#include "api/device_identity.hpp"
#include "api/endpoints.hpp"
#include "api/native_api.hpp"
#include "bridge/access.hpp"
#include "bridge/args.hpp"
#include "util/log.hpp"
#include "util/strict_json.hpp"
#include "windows/badge.hpp"
#include "util/task_pool.hpp"

namespace zelko::bridge {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Handlers whose subject is not built yet still decode their arguments, so pages see the
// same argument errors they will see later.
Reply not_yet(std::string_view name) {
  return std::unexpected("The " + std::string(name) + " command is not available yet");
}

#define ZELKO_DECODE(expr)                                 \
  if (auto decoded = (expr); !decoded) {                  \
    return std::unexpected(std::move(decoded).error());   \
  }

// The state a handler needs; missing only before start-up has built it.
template <typename State>
std::expected<State*, std::string> state(const std::unique_ptr<State>& slot, std::string_view command) {
  if (!slot) return std::unexpected("The " + std::string(command) + " command is not ready yet");
  return slot.get();
}

Reply api_request(App& app, const json& args, std::string_view) {
  auto request = Args("api_request", args).object("request");
  if (!request) return std::unexpected(request.error());
  auto decoded = api::decode_native_api_request(*request);
  if (!decoded) return std::unexpected(decoded.error());
  auto native = state(app.native_api, "api_request");
  if (!native) return std::unexpected(native.error());
  return api::api_request(app, **native, *decoded);
}

Reply realtime_url(App& app, const json&, std::string_view) {
  auto url = api::realtime_url(api::api_endpoints(app.config));
  if (!url) return std::unexpected(url.error());
  return ordered_json(*url);
}

Reply install_update(App&, const json&, std::string_view) { return not_yet("install_update"); }

Reply device_identity(App& app, const json&, std::string_view) {
  auto native = state(app.native_api, "device_identity");
  if (!native) return std::unexpected(native.error());
  return api::device_identity_reply((*native)->device_id);
}

Reply get_release_info(App& app, const json&, std::string_view) {
  ordered_json info;
  info["currentVersion"] = app.config.version;
  info["channel"] = app.config.release_channel;
  info["updaterConfigured"] = true;
  return info;
}

Reply set_unread_badge(App& app, const json& args, std::string_view) {
  auto rooms = Args("set_unread_badge", args).optional_integer("rooms");
  if (!rooms) return std::unexpected(rooms.error());
  if (auto r = zelko::set_unread_badge(app, *rooms); !r) return std::unexpected(r.error());
  return ordered_json(nullptr);
}

Reply check_for_updates(App&, const json&, std::string_view) {
  return not_yet("check_for_updates");
}

Reply open_passkey_handoff(App&, const json& args, std::string_view) {
  const Args a("open_passkey_handoff", args);
  ZELKO_DECODE(a.string("handoffId"));
  ZELKO_DECODE(a.string("expiresAt"));
  return not_yet("open_passkey_handoff");
}

Reply get_native_preferences(App&, const json&, std::string_view) {
  return not_yet("get_native_preferences");
}

Reply set_native_preferences(App& app, const json& args, std::string_view window_label) {
  if (!app.host.find_window(window_label))
    return std::unexpected("The calling window of set_native_preferences is not open");
  ZELKO_DECODE(Args("set_native_preferences", args).object("preferences"));
  return not_yet("set_native_preferences");
}

Reply cancel_passkey_handoff(App&, const json&, std::string_view) {
  return not_yet("cancel_passkey_handoff");
}

Reply check_notifications_now(App&, const json&, std::string_view) {
  return not_yet("check_notifications_now");
}

Reply prepare_passkey_handoff(App&, const json& args, std::string_view) {
  const Args a("prepare_passkey_handoff", args);
  auto purpose = a.string("purpose");
  if (!purpose) return std::unexpected(purpose.error());
  if (*purpose != "sign-in" && *purpose != "prove" && *purpose != "register")
    return std::unexpected(a.invalid("purpose", "one of sign-in, prove, register"));
  ZELKO_DECODE(a.optional_string("continuation"));
  return not_yet("prepare_passkey_handoff");
}

Reply take_late_passkey_added(App&, const json& args, std::string_view) {
  ZELKO_DECODE(Args("take_late_passkey_added", args).optional_unsigned_integer("ticket"));
  return not_yet("take_late_passkey_added");
}

Reply pending_native_navigation(App&, const json&, std::string_view) {
  return not_yet("pending_native_navigation");
}

Reply test_desktop_notification(App&, const json&, std::string_view) {
  return not_yet("test_desktop_notification");
}

Reply open_notification_settings(App& app, const json&, std::string_view) {
  if (auto r = app.opener.open_notification_settings(); !r) return std::unexpected(r.error());
  return ordered_json(nullptr);
}

Reply acknowledge_native_navigation(App&, const json& args, std::string_view) {
  ZELKO_DECODE(Args("acknowledge_native_navigation", args).unsigned_integer("deliveryId"));
  return not_yet("acknowledge_native_navigation");
}

#undef ZELKO_DECODE

constexpr Command kCommands[] = {
    {"api_request", Mode::Task, api_request},
    {"realtime_url", Mode::Sync, realtime_url},
    {"install_update", Mode::Task, install_update},
    {"device_identity", Mode::Sync, device_identity},
    {"get_release_info", Mode::Sync, get_release_info},
    {"set_unread_badge", Mode::Sync, set_unread_badge},
    {"check_for_updates", Mode::Task, check_for_updates},
    {"open_passkey_handoff", Mode::Sync, open_passkey_handoff},
    {"get_native_preferences", Mode::Sync, get_native_preferences},
    {"set_native_preferences", Mode::Sync, set_native_preferences},
    {"cancel_passkey_handoff", Mode::Sync, cancel_passkey_handoff},
    {"check_notifications_now", Mode::Sync, check_notifications_now},
    {"prepare_passkey_handoff", Mode::Sync, prepare_passkey_handoff},
    {"take_late_passkey_added", Mode::Sync, take_late_passkey_added},
    {"pending_native_navigation", Mode::Sync, pending_native_navigation},
    {"test_desktop_notification", Mode::Sync, test_desktop_notification},
    {"open_notification_settings", Mode::Sync, open_notification_settings},
    {"acknowledge_native_navigation", Mode::Sync, acknowledge_native_navigation},
};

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
                                                 const std::string& repeated_key) {
  const Args a(name, args);
  if (auto ok = a.check_object(); !ok) return ok;
  if (!repeated_key.empty()) return std::unexpected(a.repeated(repeated_key));
  return {};
}

Reply run_call(const Command& command, App& app, const CommandCall& call) {
  if (auto ok = check_arguments(command.name, call.args, call.repeated_key); !ok)
    return std::unexpected(ok.error());
  return run_guarded(command, app, call.args, call.window_label);
}

std::string allow_permission(const BuildConfig& config, std::string_view command) {
  const auto it = std::ranges::find(config.command_permissions, command, &CommandPermission::command);
  return it == config.command_permissions.end() ? std::string() : it->allow;
}

void host_operation(App& app, std::string_view op, const json& args,
                    const std::string& repeated_key, const platform::PageCall& call,
                    const std::function<void(Reply)>& reply) {
  struct Operation {
    std::string_view name;
    std::string_view permission;
  };
  static constexpr Operation kOperations[] = {
      {"set_title", "host:allow-set-title"},
      {"start_dragging", "host:allow-start-dragging"},
  };
  const auto it = std::ranges::find(kOperations, op, &Operation::name);
  if (it == std::end(kOperations))
    return reply(std::unexpected("The host operation " + std::string(op) + " does not exist"));
  if (auto ok = check_access(app.config, call.window_label, call.page_url, it->permission,
                             "The host operation " + std::string(op));
      !ok)
    return reply(std::unexpected(ok.error()));
  if (auto ok = check_arguments(op, args, repeated_key); !ok)
    return reply(std::unexpected(ok.error()));
  auto window = app.host.find_window(call.window_label);
  if (!window) return reply(std::unexpected("The calling window is not open"));
  platform::Status done;
  if (op == "set_title") {
    auto title = Args("set_title", args).string("title");
    if (!title) return reply(std::unexpected(title.error()));
    done = window->set_title(*title);
  } else {
    done = window->start_dragging();
  }
  if (!done) return reply(std::unexpected(done.error()));
  reply(ordered_json(nullptr));
}

// Sends each envelope on; a second one is dropped, so the page hears back exactly once
// whichever path answers first.
struct ReplyOnce {
  explicit ReplyOnce(std::function<void(std::string)> to_page) : send(std::move(to_page)) {}
  void operator()(std::string envelope) {
    if (!sent.exchange(true)) send(std::move(envelope));
  }
  std::function<void(std::string)> send;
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

std::span<const Command> command_table() { return kCommands; }

const Command* find_command(std::string_view name) {
  const auto it = std::ranges::find(kCommands, name, &Command::name);
  return it == std::end(kCommands) ? nullptr : &*it;
}

void dispatch(App& app, CommandCall call, std::function<void(Reply)> reply) {
  const Command* command = find_command(call.command);
  if (!command) return reply(std::unexpected("The command " + call.command + " does not exist"));
  if (auto ok = check_access(app.config, call.window_label, call.page_url,
                             allow_permission(app.config, command->name),
                             "The " + call.command + " command");
      !ok)
    return reply(std::unexpected(ok.error()));

  if (command->mode == Mode::Sync) return reply(run_call(*command, app, call));
  app.tasks.spawn([&app, command, call = std::move(call), reply = std::move(reply)] {
    reply(run_call(*command, app, call));
  });
}

std::string reply_envelope(const Reply& reply) {
  ordered_json envelope;
  envelope["ok"] = reply.has_value();
  if (reply)
    envelope["value"] = *reply;
  else
    envelope["error"] = reply.error();
  // Texts from the network or the file system may carry invalid UTF-8: replace, never fail.
  return envelope.dump(-1, ' ', false, json::error_handler_t::replace);
}

void on_page_call(App& app, platform::PageCall call) noexcept {
  constexpr std::string_view kNotValid = "The bridge message is not valid";
  std::shared_ptr<ReplyOnce> once;
  try {
    once = std::make_shared<ReplyOnce>(std::move(call.reply));
    auto respond = [once](Reply r) { (*once)(reply_envelope(r)); };
    auto refuse = [&] { respond(std::unexpected(std::string(kNotValid))); };

    auto parsed = parse_strict_json(call.message, kBridgeMessageLimits);
    std::string repeated_key;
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
