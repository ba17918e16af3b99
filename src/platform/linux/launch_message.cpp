/*
 * Converts a launch request to a message and back: a four-byte length, most significant byte
 * first, then a JSON object. A receiver gets the length from launch_body_length and passes the
 * body alone, without the header, to decode_launch_body.
 */
#include "platform/linux/launch_message.hpp"

#include <utility>

#include <nlohmann/json.hpp>

namespace zelko::platform {
namespace {

std::optional<std::string> read_string(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  auto text = value.get<std::string>();
  // No argument, folder or token of a real launch holds a NUL byte.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

}  // namespace

std::string encode_launch_message(const LaunchRequest& request) {
  const nlohmann::json body = {
      {"args", request.args}, {"cwd", request.cwd}, {"startupId", request.startup_id}};
  // JSON carries UTF-8 only; an argument in another encoding has its stray bytes replaced.
  const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto size = static_cast<std::uint32_t>(text.size());
  // Each cast keeps the low byte, so a body of 300 bytes gets the header 0, 0, 1, 44.
  std::string message{char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
  return message + text;
}

std::optional<LaunchRequest> decode_launch_body(std::string_view body) {
  // Malformed JSON gives a discarded value instead of an exception, and the object test below
  // refuses it.
  const auto root = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) return std::nullopt;
  const auto args = root.find("args");
  const auto cwd = root.find("cwd");
  const auto startup_id = root.find("startupId");
  // All three fields must be present, and one bad argument refuses the whole request; other fields
  // are ignored.
  if (args == root.end() || !args->is_array() || cwd == root.end() || startup_id == root.end())
    return std::nullopt;
  LaunchRequest request;
  for (const auto& arg : *args) {
    auto text = read_string(arg);
    if (!text) return std::nullopt;
    request.args.push_back(std::move(*text));
  }
  auto cwd_text = read_string(*cwd);
  auto startup_text = read_string(*startup_id);
  if (!cwd_text || !startup_text) return std::nullopt;
  request.cwd = std::move(*cwd_text);
  request.startup_id = std::move(*startup_text);
  return request;
}

std::uint32_t launch_body_length(const std::array<unsigned char, kLaunchHeaderBytes>& header) {
  // Widened before shifting, so a high first byte cannot overflow a signed int.
  return std::uint32_t(header[0]) << 24 | std::uint32_t(header[1]) << 16 |
         std::uint32_t(header[2]) << 8 | std::uint32_t(header[3]);
}

}  // namespace zelko::platform
