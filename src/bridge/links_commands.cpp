// The commands of links and hand-offs: the passkey hand-off and the pending navigation.
#include "bridge/command_rows.hpp"

namespace zelko::bridge {
namespace {

using nlohmann::json;

Reply open_passkey_handoff(App&, const json& args, std::string_view) {
  const Args a("open_passkey_handoff", args);
  if (auto id = a.string("handoffId"); !id) return std::unexpected(id.error());
  if (auto expires = a.string("expiresAt"); !expires) return std::unexpected(expires.error());
  return not_yet("open_passkey_handoff");
}

Reply cancel_passkey_handoff(App&, const json&, std::string_view) {
  return not_yet("cancel_passkey_handoff");
}

Reply prepare_passkey_handoff(App&, const json& args, std::string_view) {
  const Args a("prepare_passkey_handoff", args);
  auto purpose = a.string("purpose");
  if (!purpose) return std::unexpected(purpose.error());
  if (*purpose != "sign-in" && *purpose != "prove" && *purpose != "register")
    return std::unexpected(a.invalid("purpose", "one of sign-in, prove, register"));
  if (auto continuation = a.optional_string("continuation"); !continuation)
    return std::unexpected(continuation.error());
  return not_yet("prepare_passkey_handoff");
}

Reply take_late_passkey_added(App&, const json& args, std::string_view) {
  auto ticket = Args("take_late_passkey_added", args).optional_unsigned_integer("ticket");
  if (!ticket) return std::unexpected(ticket.error());
  return not_yet("take_late_passkey_added");
}

Reply pending_native_navigation(App&, const json&, std::string_view) {
  return not_yet("pending_native_navigation");
}

Reply acknowledge_native_navigation(App&, const json& args, std::string_view) {
  auto delivery = Args("acknowledge_native_navigation", args).unsigned_integer("deliveryId");
  if (!delivery) return std::unexpected(delivery.error());
  return not_yet("acknowledge_native_navigation");
}

constexpr Command kRows[] = {
    {"open_passkey_handoff", Mode::Sync, open_passkey_handoff},
    {"cancel_passkey_handoff", Mode::Sync, cancel_passkey_handoff},
    {"prepare_passkey_handoff", Mode::Sync, prepare_passkey_handoff},
    {"take_late_passkey_added", Mode::Sync, take_late_passkey_added},
    {"pending_native_navigation", Mode::Sync, pending_native_navigation},
    {"acknowledge_native_navigation", Mode::Sync, acknowledge_native_navigation},
};

}  // namespace

std::span<const Command> links_commands() { return kRows; }

}  // namespace zelko::bridge
