#include "util/atomic_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelko {
namespace {

// A new temporary file beside `file`, its name in `temp`. With a mode it is created 0600 and
// given the mode before any byte is written; without one the umask filters 0666, which the
// process cannot read without changing it, hence a name of our own instead of mkostemp's.
int create_temp_file(const std::filesystem::path& file, std::optional<mode_t> mode,
                     std::string& temp) {
  if (mode) {
    temp = file.string() + ".tmp-XXXXXX";
    return mkostemp(temp.data(), O_CLOEXEC);
  }
  constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = file.string() + ".tmp-";
    for (int i = 0; i < 6; ++i) temp += kLetters[random() % kLetters.size()];
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file,
                                                       std::string_view contents,
                                                       std::optional<mode_t> mode) {
  const auto fail = [&](std::string_view what, int err) {
    return std::unexpected("could not " + std::string(what) + " " + file.string() + ": " +
                           std::strerror(err));
  };
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail("create the folder of", ec.value());

  std::string temp;
  const int fd = create_temp_file(file, mode, temp);
  if (fd < 0) return fail("create a temporary file for", errno);
  const auto abandon = [&](std::string_view what) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(what, err);
  };
  if (mode && *mode != 0600 && fchmod(fd, *mode) != 0) return abandon("set the permissions of");
  for (std::size_t done = 0; done < contents.size();) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon("write");
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) return abandon("write");
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail("write", err);
  }
  if (std::rename(temp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail("replace", err);
  }
  return {};
}

}  // namespace zelko
