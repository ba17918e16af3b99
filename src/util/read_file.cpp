#include "util/read_file.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelko {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file,
                                                        std::size_t max_bytes) noexcept {
  try {
    const auto fail = [&](std::string_view why) {
      return std::unexpected("could not read " + file.string() + ": " + std::string(why));
    };
    // O_NONBLOCK: opening a pipe must not wait for a writer; it is refused just below.
    const Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return fail(std::strerror(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    const auto too_large = [&] { return fail("larger than " + std::to_string(max_bytes) + " bytes"); };
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return too_large();

    std::string text;
    text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(std::strerror(errno));
      if (n == 0) break;
      // The file may have grown since fstat: the cap holds for what is actually read.
      if (static_cast<std::size_t>(n) > max_bytes - text.size()) return too_large();
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  } catch (...) {
    // Short enough to be held without allocating.
    return std::unexpected(std::string("out of memory"));
  }
}

}  // namespace zelko
