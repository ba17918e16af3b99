#include "util/folders.hpp"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelko {
namespace fs = std::filesystem;

std::expected<void, std::error_code> create_private_folders(const fs::path& folder) {
  const auto fail = [](int err) {
    return std::unexpected(std::error_code(err, std::generic_category()));
  };
  // The missing part of the path, nearest the root first.
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat st {};
    if (stat(at.c_str(), &st) == 0) break;
    missing.push_back(at);
    if (at == at.root_path() || at.parent_path() == at) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another process may make the same folder at the same time.
    if (mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fail(errno);
  }
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return fail(errno);
  if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
  return {};
}

void make_folder_private(const fs::path& folder) {
  // Opened without following a link, so the mode changed is that of the folder checked.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & 077) != 0)
    (void)fchmod(fd, st.st_mode & 0700);
  close(fd);
}

}  // namespace zelko
