// The commands of links and hand-offs: the passkey hand-off and the pending navigation.
#include "bridge/command_rows.hpp"
#include "links/passkey_handoff.hpp"
#include "pages/pending_navigation.hpp"

namespace zelko::bridge {
namespace {

using nlohmann::json;

// Answered once the browser's launch has started or failed.
void open_passkey_handoff(App& app, const json& args, std::string_view, ReplyLater reply) {
  const Args a("open_passkey_handoff", args);
  auto id = a.string("handoffId");
  if (!id) return reply(std::unexpected(id.error()));
  auto expires = a.string("expiresAt");
  if (!expires) return reply(std::unexpected(expires.error()));
  if (auto s = state(app.state.handoff, "open_passkey_handoff"); !s)
    return reply(std::unexpected(s.error()));
  zelko::open_passkey_handoff(
      app, *id, *expires,
      [reply = std::move(reply)](std::expected<std::uint64_t, std::string> lifetime) {
        if (!lifetime) return reply(std::unexpected(lifetime.error()));
        reply(*lifetime);
      });
}

Reply cancel_passkey_handoff(App& app, const json&, std::string_view) {
  if (auto s = state(app.state.handoff, "cancel_passkey_handoff"); !s)
    return std::unexpected(s.error());
  zelko::cancel_passkey_handoff(app);
  return nullptr;
}

Reply prepare_passkey_handoff(App& app, const json& args, std::string_view) {
  const Args a("prepare_passkey_handoff", args);
  auto text = a.string("purpose");
  if (!text) return std::unexpected(text.error());
  const auto purpose = parse_handoff_purpose(*text);
  if (!purpose) return std::unexpected(a.invalid("purpose", "one of sign-in, prove, register"));
  auto continuation = a.optional_string("continuation");
  if (!continuation) return std::unexpected(continuation.error());
  if (auto s = state(app.state.native_api, "prepare_passkey_handoff"); !s)
    return std::unexpected(s.error());
  if (auto s = state(app.state.handoff, "prepare_passkey_handoff"); !s)
    return std::unexpected(s.error());
  return zelko::prepare_passkey_handoff(app, *purpose, std::move(*continuation));
}

Reply take_late_passkey_added(App& app, const json& args, std::string_view) {
  auto ticket = Args("take_late_passkey_added", args).optional_unsigned_integer("ticket");
  if (!ticket) return std::unexpected(ticket.error());
  if (auto s = state(app.state.handoff, "take_late_passkey_added"); !s)
    return std::unexpected(s.error());
  return zelko::take_late_passkey_added(app, *ticket);
}

Reply pending_native_navigation(App& app, const json&, std::string_view) {
  auto pending = state(app.state.pending_navigation, "pending_native_navigation");
  if (!pending) return std::unexpected(pending.error());
  const auto delivery = (*pending)->pending();
  if (!delivery) return nullptr;
  return delivery_json(*delivery);
}

Reply acknowledge_native_navigation(App& app, const json& args, std::string_view) {
  auto delivery = Args("acknowledge_native_navigation", args).unsigned_integer("deliveryId");
  if (!delivery) return std::unexpected(delivery.error());
  auto pending = state(app.state.pending_navigation, "acknowledge_native_navigation");
  if (!pending) return std::unexpected(pending.error());
  (*pending)->acknowledge(*delivery);
  return nullptr;
}

constexpr Command kRows[] = {
    {"open_passkey_handoff", Mode::Later, nullptr, open_passkey_handoff},
    {"cancel_passkey_handoff", Mode::Sync, cancel_passkey_handoff},
    {"prepare_passkey_handoff", Mode::Sync, prepare_passkey_handoff},
    {"take_late_passkey_added", Mode::Sync, take_late_passkey_added},
    {"pending_native_navigation", Mode::Sync, pending_native_navigation},
    {"acknowledge_native_navigation", Mode::Sync, acknowledge_native_navigation},
};

}  // namespace

std::span<const Command> links_commands() { return kRows; }

}  // namespace zelko::bridge
