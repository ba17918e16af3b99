#include "bridge/test_event.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/args.hpp"
#include "bridge/commands.hpp"
#include "pages/access.hpp"

namespace zelko::bridge {
namespace {

constexpr std::size_t kFramingRoom = 64;

}  // namespace

void emit_test_event(App& app, const nlohmann::json& args,
                     const std::optional<std::string>& repeated_key,
                     const platform::PageCall& call, const std::function<void(Reply)>& reply) {
  constexpr std::string_view kName = "emit_test_event";
  if (auto ok = pages::check_access(app.services.config, call.window_label, call.page_url,
                                    "host:allow-listen", "The host operation emit_test_event");
      !ok)
    return reply(std::unexpected(ok.error()));
  if (auto ok = check_call_arguments(kName, args, repeated_key); !ok)
    return reply(std::unexpected(ok.error()));
  const auto size = args.find("size");
  if (size == args.end() || !size->is_number_unsigned() ||
      size->get<std::uint64_t>() > kBridgeMessageLimits.max_bytes)
    return reply(std::unexpected(Args(kName, args).invalid("size", "a size up to 64 MiB")));
  // The payload's JSON text made as it stands (a string of 'x' needs no escaping), in one
  // buffer with room after it: a host that frames the text where it lies need not move it.
  const auto bytes = size->get<std::size_t>();
  std::string payload;
  payload.reserve(bytes + 2 + kFramingRoom);
  payload.append(1, '"').append(bytes, 'x').append(1, '"');
  if (auto sent = app.platform.host.emit_all("zelko-test-event", std::move(payload)); !sent)
    return reply(std::unexpected(sent.error()));
  reply(nlohmann::ordered_json(nullptr));
}

}  // namespace zelko::bridge
