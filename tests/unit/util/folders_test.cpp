/*
 * Checks on a real file system that new folders are open to their owner only, that existing ones
 * keep their mode, and that closing a folder spares links and files. The tests build a small
 * temporary tree, call the function, then look at the modes or at the returned error.
 */
#include "util/folders.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace zelko {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(CreatePrivateFolders, NewFoldersAreTheUsersOnlyWhateverTheUmask) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  // A mask of 0 takes nothing away, so 0700 can only come from the mode the function itself sets.
  const mode_t saved = umask(0);
  const auto made = create_private_folders(dir / "a/b/c");
  // Restored before the assert, which returns from the test on failure and would leave the mask at
  // 0 for later tests.
  umask(saved);
  ASSERT_TRUE(made) << made.error().message();
  for (const char* folder : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(dir / folder), 0700u) << folder;
  EXPECT_EQ(mode_of(dir.path()), 0755u);
  // Already there: nothing changes, no error.
  fs::permissions(dir / "a/b", fs::perms(0750));
  EXPECT_TRUE(create_private_folders(dir / "a/b/c"));
  EXPECT_EQ(mode_of(dir / "a/b"), 0750u);
}

TEST(CreatePrivateFolders, AFileInTheWayIsAnError) {
  TempDir dir;
  testing::write_file(dir / "file", "x");
  // The file is once the last part of the path and once a parent of it; both give the same error.
  for (const char* path : {"file", "file/below"}) {
    const auto made = create_private_folders(dir / path);
    ASSERT_FALSE(made) << path;
    EXPECT_EQ(made.error(), std::errc::not_a_directory) << path;
  }
}

TEST(MakeFolderPrivate, ClosesARealFolderOfTheUsersAndNothingReachedThroughALink) {
  TempDir dir;
  fs::create_directories(dir / "own");
  fs::permissions(dir / "own", fs::perms(0755));
  fs::create_directories(dir / "target");
  fs::permissions(dir / "target", fs::perms(0755));
  fs::create_directory_symlink(dir / "target", dir / "link");
  testing::write_file(dir / "file", "x");
  fs::permissions(dir / "file", fs::perms(0644));

  // A chmod that followed the link would turn the target's 0755 into 0700.
  for (const char* name : {"own", "link", "file", "missing"}) make_folder_private(dir / name);
  EXPECT_EQ(mode_of(dir / "own"), 0700u);
  EXPECT_EQ(mode_of(dir / "target"), 0755u);
  EXPECT_EQ(mode_of(dir / "file"), 0644u);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace zelko
