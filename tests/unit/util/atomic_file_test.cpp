/*
 * Checks on real files what an atomic write leaves behind: the mode of the written file, the mode
 * of folders made on the way, and the temporary files of a write that was cut short. The tests
 * work in a fresh temporary folder, call the writer or the clean-up, then read modes, contents or
 * names back through the small helpers at the top. The umask belongs to the whole process, so a
 * scoped object changes it and puts it back. The last test forks, because the file-size limit and
 * the signal that follows must hit a child and not the test program.
 */
#include "util/atomic_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace zelko {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Sets the process's umask for one scope.
class Umask {
 public:
  // umask() returns the mask it replaces, so this one call both applies the new mask and saves
  // what the destructor restores.
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

// lstat looks at the path itself, so a link would report its own mode and not its target's. If it
// fails, the test is marked as failed and the zeroed struct yields a mode of 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  // Drops the file-type bits but keeps set-user-ID, set-group-ID and sticky, so an unexpected
  // special bit fails a comparison too.
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order; sorted names can be compared with a whole expected
  // list.
  std::ranges::sort(names);
  return names;
}

TEST(WriteFileAtomically, AFileWithoutAModeTakesTheUmaskAndOneWithAModeKeepsIt) {
  struct Case {
    mode_t umask;
    std::optional<mode_t> mode;
    mode_t expected;
  };
  // Without a mode the result is 0666 less the umask's bits: 0666 & ~022 = 0644. With a mode the
  // umask takes nothing away: 0640 stays 0640 under 077, where masking would leave 0600.
  const Case cases[] = {
      {077, std::nullopt, 0600}, {022, std::nullopt, 0644}, {002, std::nullopt, 0664},
      {022, 0600, 0600},         {000, 0600, 0600},         {077, 0640, 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << c.umask << " mode "
                                      << (c.mode ? *c.mode : 0));
    TempDir dir;
    // Destructors run in reverse order, so the old mask is back before the temporary folder is
    // destroyed.
    const Umask umask(c.umask);
    ASSERT_TRUE(write_file_atomically(dir / "file", "text", c.mode));
    EXPECT_EQ(mode_of(dir / "file"), c.expected);
    EXPECT_EQ(read_file(dir / "file"), "text");
  }
}

TEST(WriteFileAtomically, MissingFoldersAreMadeForTheUserOnlyAndExistingOnesKeepTheirMode) {
  TempDir dir;
  fs::create_directories(dir / "shared");
  // Sets the mode outright, so the 0755 does not depend on the umask the test program was started
  // with.
  fs::permissions(dir / "shared", fs::perms(0755));
  const Umask umask(022);
  ASSERT_TRUE(write_file_atomically(dir / "shared/own/inner/file", "text"));
  EXPECT_EQ(mode_of(dir / "shared"), 0755u);
  EXPECT_EQ(mode_of(dir / "shared/own"), 0700u);
  EXPECT_EQ(mode_of(dir / "shared/own/inner"), 0700u);
  EXPECT_EQ(mode_of(dir / "shared/own/inner/file"), 0644u);
}

TEST(RemoveInterruptedWrites, RemovesOnlyTheWritersOwnTemporaryFiles) {
  TempDir dir;
  const fs::path file = dir / "desktop-session.json";
  write_file(file, "{}");
  const std::vector<std::string> leftovers = {"desktop-session.json.tmp-a1B2c3",
                                              "desktop-session.json.tmp-XXXXXX",
                                              "desktop-session.json.tmp-000000"};
  const std::vector<std::string> strangers = {
      "desktop-session.json.tmp-a1B2c",    // too short
      "desktop-session.json.tmp-a1B2c3d",  // too long
      "desktop-session.json.tmp-a1B2-3",   // not a letter or digit
      "desktop-session.json.tmp-a1B2c3.bak",
      "desktop-session.json.tmp-",
      "desktop-session.json.tmpXa1B2c3",
      "xdesktop-session.json.tmp-a1B2c3",
      ".window-state.json.tmp-a1B2c3",  // another file's: its own writer cleans it
      "desktop-session.json.old",
  };
  for (const auto& name : leftovers) write_file(dir / name, "{\"sid\":{}}");
  for (const auto& name : strangers) write_file(dir / name, "kept");
  // Right names, but not what a write leaves: a link (and what it leads to), a folder, a pipe.
  write_file(dir / "elsewhere", "kept");
  // link01, dir001 and fifo01 have six letters or digits each. With another length the name alone
  // would spare them, and the kind of the entry would go untested.
  fs::create_symlink(dir / "elsewhere", dir / "desktop-session.json.tmp-link01");
  fs::create_directory(dir / "desktop-session.json.tmp-dir001");
  ASSERT_EQ(mkfifo((dir / "desktop-session.json.tmp-fifo01").c_str(), 0600), 0);

  remove_interrupted_writes(file);

  std::vector<std::string> expected = strangers;
  expected.insert(expected.end(), {"desktop-session.json", "elsewhere",
                                   "desktop-session.json.tmp-link01",
                                   "desktop-session.json.tmp-dir001",
                                   "desktop-session.json.tmp-fifo01"});
  std::ranges::sort(expected);
  // The full listing catches both a leftover that stayed and a stranger that went.
  EXPECT_EQ(names_in(dir.path()), expected);
  EXPECT_EQ(read_file(dir / "elsewhere"), "kept");
  EXPECT_EQ(read_file(file), "{}");
  remove_interrupted_writes(dir / "missing-folder/file");  // nothing to do, no failure
}

// A write killed half-way, as a crash would end it: the file-size limit's signal stops the
// writer inside its write. Both kinds of temporary file are then found and removed.
TEST(RemoveInterruptedWrites, FindsWhatAKilledWriteLeft) {
  for (const std::optional<mode_t> mode : {std::optional<mode_t>(0600), std::optional<mode_t>()}) {
    SCOPED_TRACE(mode ? "owner-only" : "default permissions");
    TempDir dir;
    const fs::path file = dir / "desktop-session.json";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Once the file holds 16 of the 4096 bytes, a further write raises SIGXFSZ, whose default
      // action ends the process.
      const rlimit limit{16, 16};
      setrlimit(RLIMIT_FSIZE, &limit);
      (void)write_file_atomically(file, std::string(4096, 's'), mode);
      // Reached only if no signal came. _exit runs no destructors, so the child's copy of `dir`
      // cannot touch the folder the parent still examines.
      _exit(0);
    }
    int status = 0;
    // The child has ended once this returns, so the listing below cannot race with its write.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the write was not cut short";
    const auto left = names_in(dir.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with("desktop-session.json.tmp-")) << left[0];

    remove_interrupted_writes(file);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace zelko
