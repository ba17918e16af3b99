// The commands of the native API bridge: requests made for a page, the realtime address
// and the device identity.
#include "api/device_identity.hpp"
#include "api/endpoints.hpp"
#include "api/native_api.hpp"
#include "bridge/command_rows.hpp"

namespace zelko::bridge {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

void api_request(App& app, const json& args, std::string_view, ReplyLater reply) {
  auto request = Args("api_request", args).object("request");
  if (!request) return reply(std::unexpected(request.error()));
  auto decoded = api::decode_native_api_request(std::move(*request));
  if (!decoded) return reply(std::unexpected(decoded.error()));
  auto native = state(app.state.native_api, "api_request");
  if (!native) return reply(std::unexpected(native.error()));
  api::start_api_request(app, **native, std::move(*decoded), std::move(reply));
}

Reply realtime_url(App& app, const json&, std::string_view) {
  auto url = api::realtime_url(api::api_endpoints(app.services.config));
  if (!url) return std::unexpected(url.error());
  return ordered_json(*url);
}

Reply device_identity(App& app, const json&, std::string_view) {
  auto native = state(app.state.native_api, "device_identity");
  if (!native) return std::unexpected(native.error());
  return api::device_identity_reply((*native)->device_id);
}

constexpr Command kRows[] = {
    {"api_request", Mode::Later, nullptr, api_request},
    {"realtime_url", Mode::Sync, realtime_url},
    {"device_identity", Mode::Sync, device_identity},
};

}  // namespace

std::span<const Command> api_commands() { return kRows; }

}  // namespace zelko::bridge
