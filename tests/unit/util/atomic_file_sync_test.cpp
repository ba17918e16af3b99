// The rename of an atomic write is made durable: the folder is synced after it. The test
// binary's own `fsync` stands in front of the C library's and reports each call to the test
// that watches, on the watching thread only.
#include "util/atomic_file.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace {
thread_local const std::function<void(int fd)>* fsync_watcher = nullptr;
}  // namespace

extern "C" int fsync(int fd) {
  using Real = int (*)(int);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fsync"));
  if (const auto* watcher = fsync_watcher) (*watcher)(fd);
  return real(fd);
}

namespace zelko {
namespace {

using testing::read_file;
using testing::TempDir;

struct SyncedFolder {
  bool is_the_folder = false;
  std::string file_then;  // the target's contents when the folder was synced
};

TEST(WriteFileAtomically, SyncsTheFolderAfterTheRename) {
  const TempDir dir;
  const auto file = dir / "preferences.json";
  ASSERT_TRUE(write_file_atomically(file, "old"));
  struct stat folder {};
  ASSERT_EQ(stat(dir.path().c_str(), &folder), 0);

  std::vector<SyncedFolder> folder_syncs;
  const std::function<void(int)> watch = [&](int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return;
    folder_syncs.push_back({.is_the_folder = st.st_dev == folder.st_dev &&
                                             st.st_ino == folder.st_ino,
                            .file_then = read_file(file)});
  };
  fsync_watcher = &watch;
  const auto written = write_file_atomically(file, "new");
  fsync_watcher = nullptr;

  ASSERT_TRUE(written) << written.error();
  ASSERT_EQ(folder_syncs.size(), 1u) << "one folder sync per write";
  EXPECT_TRUE(folder_syncs[0].is_the_folder) << "the folder that holds the file";
  EXPECT_EQ(folder_syncs[0].file_then, "new") << "synced after the rename, not before";
}

}  // namespace
}  // namespace zelko
