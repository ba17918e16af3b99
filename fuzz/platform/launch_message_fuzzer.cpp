// libFuzzer target for the launch message the primary reads off its socket. The input is a
// body. Beyond "no crash" it checks what the primary relies on: a body that is read has no
// NUL in any string, and encoding what was read and reading it back gives the same launch,
// with a header that gives the body's length. The input is read from an exact-size heap
// copy, so ASan catches over-reads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/launch_message.hpp"

namespace {

namespace platform = zelko::platform;

void check(bool condition) {
  if (!condition) std::abort();
}

bool same(const platform::LaunchRequest& a, const platform::LaunchRequest& b) {
  return a.args == b.args && a.cwd == b.cwd && a.startup_id == b.startup_id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto buffer = std::make_unique<char[]>(size);
  if (size > 0) std::memcpy(buffer.get(), data, size);
  const std::string_view body(buffer.get(), size);

  const auto request = platform::decode_launch_body(body);
  if (!request) return 0;
  for (const auto& arg : request->args) check(arg.find('\0') == std::string::npos);
  check(request->cwd.find('\0') == std::string::npos);
  check(request->startup_id.find('\0') == std::string::npos);

  const std::string message = platform::encode_launch_message(*request);
  check(message.size() > platform::kLaunchHeaderBytes);
  std::array<unsigned char, platform::kLaunchHeaderBytes> header{};
  std::memcpy(header.data(), message.data(), header.size());
  check(platform::launch_body_length(header) == message.size() - platform::kLaunchHeaderBytes);
  const auto again =
      platform::decode_launch_body(std::string_view(message).substr(platform::kLaunchHeaderBytes));
  check(again && same(*again, *request));
  return 0;
}
