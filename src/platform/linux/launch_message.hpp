#pragma once
// The message a later launch hands to the primary over the instance socket: a 4-byte
// big-endian length, then a JSON body of the launch's arguments, folder and startup token.
// The primary reads it from whoever reached the socket, so the reader trusts nothing in it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/single_instance.hpp"

namespace zelko::platform {

inline constexpr std::size_t kLaunchHeaderBytes = 4;
// The most a body may hold; the arguments of a real launch are far less.
inline constexpr std::size_t kMaxLaunchBodyBytes = 64 * 1024;

// The whole message, header included. Arguments in another encoding than UTF-8 have their
// stray bytes replaced. The caller checks the size against kMaxLaunchBodyBytes.
std::string encode_launch_message(const LaunchRequest& request);

// The body's length as the header gives it; any value, checked with launch_body_length_ok.
std::uint32_t launch_body_length(const std::array<unsigned char, kLaunchHeaderBytes>& header);
constexpr bool launch_body_length_ok(std::uint32_t length) {
  return length > 0 && length <= kMaxLaunchBodyBytes;
}

// The body read with exact types: an object whose "args" is a list of strings and whose
// "cwd" and "startupId" are strings, none holding a NUL byte. Nothing otherwise.
std::optional<LaunchRequest> decode_launch_body(std::string_view body);

}  // namespace zelko::platform
