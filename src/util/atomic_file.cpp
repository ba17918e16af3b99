#include "util/atomic_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelko {

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file,
                                                       std::string_view contents,
                                                       mode_t mode) {
  const auto fail = [&](std::string_view what, int err) {
    return std::unexpected("could not " + std::string(what) + " " + file.string() + ": " +
                           std::strerror(err));
  };
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail("create the folder of", ec.value());

  std::string temp = file.string() + ".tmp-XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return fail("create a temporary file for", errno);
  const auto abandon = [&](std::string_view what) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(what, err);
  };
  if (mode != 0600 && fchmod(fd, mode) != 0) return abandon("set the permissions of");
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
