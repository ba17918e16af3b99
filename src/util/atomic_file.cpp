#include "util/atomic_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/folders.hpp"

namespace zelko {
namespace {

// What follows the file's name in a temporary one: ".tmp-" and six of these (mkostemp's
// letters too).
constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::size_t kTempRandomLength = 6;
constexpr std::string_view kLetters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool is_temp_name_of(std::string_view name, std::string_view file_name) {
  if (!name.starts_with(file_name)) return false;
  name.remove_prefix(file_name.size());
  if (!name.starts_with(kTempInfix)) return false;
  name.remove_prefix(kTempInfix.size());
  return name.size() == kTempRandomLength &&
         name.find_first_not_of(kLetters) == std::string_view::npos;
}

// A new temporary file beside `file`, its name in `temp`. With a mode it is created 0600 and
// given the mode before any byte is written; without one the umask filters 0666, which the
// process cannot read without changing it, hence a name of our own instead of mkostemp's.
int create_temp_file(const std::filesystem::path& file, std::optional<mode_t> mode,
                     std::string& temp) {
  if (mode) {
    temp = file.string() + std::string(kTempInfix) + std::string(kTempRandomLength, 'X');
    return mkostemp(temp.data(), O_CLOEXEC);
  }
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = file.string() + std::string(kTempInfix);
    for (std::size_t i = 0; i < kTempRandomLength; ++i)
      temp += kLetters[random() % kLetters.size()];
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
  if (file.has_parent_path()) {
    if (auto made = create_private_folders(file.parent_path()); !made)
      return fail("create the folder of", made.error().value());
  }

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
  // The rename lives in the folder: until the folder is synced a crash may bring the old
  // file back. Filesystems that cannot sync a folder say EINVAL; there is nothing more to do.
  const std::filesystem::path folder =
      file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return fail("sync the folder of", errno);
  if (fsync(folder_fd) != 0 && errno != EINVAL) {
    const int err = errno;
    ::close(folder_fd);
    return fail("sync the folder of", err);
  }
  ::close(folder_fd);
  return {};
}

void remove_interrupted_writes(const std::filesystem::path& file) {
  const std::filesystem::path folder =
      file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  const std::string file_name = file.filename().string();
  const int dir_fd = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (!is_temp_name_of(entry->d_name, file_name)) continue;
    // Only a file such a write leaves: not a link, a folder or anything else by that name.
    struct stat st {};
    if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid())
      continue;
    (void)unlinkat(dir_fd, entry->d_name, 0);
  }
  closedir(dir);
}

}  // namespace zelko
