/*
 * Finds the running program's path by reading the /proc/self/exe link into a buffer that doubles
 * until the target fits.
 */
#include "platform/services.hpp"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace zelko::platform {

std::expected<std::filesystem::path, std::string> running_executable() {
  std::string target(256, '\0');
  while (true) {
    const ssize_t n = readlink("/proc/self/exe", target.data(), target.size());
    if (n < 0)
      return std::unexpected(std::string("the path of the running program is unknown: ") +
                             std::strerror(errno));
    // readlink cuts a long target short without an error, so a result that fills the buffer, such
    // as 256 of 256 bytes, is read again.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      break;
    }
    if (target.size() >= 64 * 1024)
      return std::unexpected("the path of the running program is unknown: too long");
    target.resize(target.size() * 2);
  }
  if (target.empty() || target.front() != '/')
    return std::unexpected("the path of the running program is not absolute: " + target);
  return std::filesystem::path(target);
}

}  // namespace zelko::platform
