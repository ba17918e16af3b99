#include "bridge/test_event.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/access.hpp"
#include "bridge/args.hpp"
#include "bridge/commands.hpp"
#include "bridge/events.hpp"

namespace zelko::bridge {

void emit_test_event(App& app, const nlohmann::json& args,
                     const std::optional<std::string>& repeated_key,
                     const platform::PageCall& call, const std::function<void(Reply)>& reply) {
  constexpr std::string_view kName = "emit_test_event";
  if (auto ok = check_access(app.services.config, call.window_label, call.page_url,
                             "host:allow-listen", "The host operation emit_test_event");
      !ok)
    return reply(std::unexpected(ok.error()));
  if (auto ok = check_call_arguments(kName, args, repeated_key); !ok)
    return reply(std::unexpected(ok.error()));
  const auto size = args.find("size");
  if (size == args.end() || !size->is_number_unsigned() ||
      size->get<std::uint64_t>() > kBridgeMessageLimits.max_bytes)
    return reply(std::unexpected(Args(kName, args).invalid("size", "a size up to 64 MiB")));
  if (auto sent = emit(app.services.host, "zelko-test-event",
                       nlohmann::ordered_json(std::string(size->get<std::size_t>(), 'x')));
      !sent)
    return reply(std::unexpected(sent.error()));
  reply(nlohmann::ordered_json(nullptr));
}

}  // namespace zelko::bridge
