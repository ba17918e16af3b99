/*
 * Installs release archives, built in memory by tar_gz, into a temporary user installation through
 * install_archive, and compares what is on disk afterwards. The fixture lays out version 0.2.16 as
 * both running and active, and listing turns a folder into a sorted list of names, so a before and
 * after comparison shows anything left behind. Good archives must yield a complete new version
 * folder, while refused ones must give an exact error and leave the tree as it was. RecordedOps
 * stands in for the sync and rename calls, which lets the last tests check their order and make a
 * chosen one fail.
 */
#include "update/archive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/error_of.hpp"
#include "support/tar_gz.hpp"
#include "support/temp_dir.hpp"

namespace zelko::update {
namespace {

namespace fs = std::filesystem;
using testing::Entry;
using testing::program;
using testing::tar_gz;

// Every path below `folder` with its kind, so a test sees anything added anywhere.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> paths;
  // The iterator does not follow links to folders by default, so a link appears as one entry and
  // nothing behind it is listed.
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    // symlink_status looks at the link itself; status would follow it and the "@" mark would never
    // be given.
    const auto type = it->symlink_status().type();
    paths.push_back(it->path().lexically_relative(folder).string() +
                    (type == fs::file_type::directory ? "/" : type == fs::file_type::symlink ? "@" : ""));
  }
  // Directory iteration has no defined order, so the list is sorted before it is compared with a
  // literal one.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A user installation running version 0.2.16, the tree as find_install_tree gives it.
class UpdateArchive : public ::testing::Test {
 protected:
  // The running and the active version are the same folder here, as they are before any update.
  // The link target is relative and is resolved from `app`, and the install test later expects
  // that exact text to be unchanged.
  void SetUp() override {
    fs::create_directories(app / "versions/0.2.16/bin");
    testing::write_file(app / "versions/0.2.16/bin/zelko-desktop", "#!/bin/sh\necho old\n");
    fs::permissions(app / "versions/0.2.16/bin/zelko-desktop", fs::perms(0755));
    fs::create_directory_symlink("versions/0.2.16", app / "current");
    tree = {app, app / "versions", app / "versions/0.2.16", app / "versions/0.2.16"};
  }

  testing::TempDir home;
  // Initialised from `home`, so it has to be declared after it.
  const fs::path app = home / "data/dev.zelko.desktop/app";
  InstallTree tree;
};

TEST_F(UpdateArchive, InstallsAGoodArchiveAsANewVersion) {
  // The names start with "./", and neither share/ nor share/zelko-desktop/ has an entry of its
  // own. The listings expected below therefore also check that the prefix is dropped and that
  // missing parent folders are created.
  const auto bytes = tar_gz({{"./", AE_IFDIR, 0755},
                             {"./bin/", AE_IFDIR, 0755},
                             {"./bin/zelko-desktop", AE_IFREG, 0755, "#!/bin/sh\necho new\n"},
                             {"./share/zelko-desktop/readme", AE_IFREG, 0444, "hello"},
                             {"./share/program", AE_IFLNK, 0777, "../bin/zelko-desktop"},
                             {"./install.sh", AE_IFREG, 0755, "#!/bin/sh\n"}});
  const fs::path file = home / "release.tar.gz";
  testing::write_file(file, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));

  // From memory and from a file alike.
  for (const auto& [version, installed] :
       {std::pair{"0.2.17", install_archive(tree, "0.2.17", bytes)},
        std::pair{"0.3.0-beta.1", install_archive(tree, "0.3.0-beta.1", file)}}) {
    SCOPED_TRACE(version);
    // Both installs have already run at this point, because the whole initializer list is built
    // before the first pass of the loop.
    ASSERT_TRUE(installed) << installed.error();
    const fs::path folder = app / "versions" / version;
    EXPECT_EQ(*installed, folder);
    // "share/" and "share/zelko-desktop/" appear although the archive did not list them.
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"bin/", "bin/zelko-desktop", "install.sh",
                                                         "share/", "share/program@",
                                                         "share/zelko-desktop/",
                                                         "share/zelko-desktop/readme"}));
    EXPECT_EQ(testing::read_file(folder / "bin/zelko-desktop"), "#!/bin/sh\necho new\n");
    // Reads through the link: ../bin/zelko-desktop taken from share/ leads to bin/zelko-desktop in
    // the same version folder, so the link works at its final place.
    EXPECT_EQ(testing::read_file(folder / "share/program"), "#!/bin/sh\necho new\n");
    EXPECT_NE(fs::status(folder / "bin/zelko-desktop").permissions() & fs::perms::owner_exec, fs::perms::none);
    // The listing covers only what is below the folder, so the mode of the version folder itself
    // is checked separately.
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0755));
  }
  // Nothing else changed: no staging folder left, the running version and `current` as they were.
  EXPECT_EQ(listing(app / "versions"),
            (std::vector<std::string>{"0.2.16/", "0.2.16/bin/", "0.2.16/bin/zelko-desktop", "0.2.17/",
                                      "0.2.17/bin/", "0.2.17/bin/zelko-desktop", "0.2.17/install.sh",
                                      "0.2.17/share/", "0.2.17/share/program@", "0.2.17/share/zelko-desktop/",
                                      "0.2.17/share/zelko-desktop/readme", "0.3.0-beta.1/",
                                      "0.3.0-beta.1/bin/", "0.3.0-beta.1/bin/zelko-desktop",
                                      "0.3.0-beta.1/install.sh", "0.3.0-beta.1/share/",
                                      "0.3.0-beta.1/share/program@", "0.3.0-beta.1/share/zelko-desktop/",
                                      "0.3.0-beta.1/share/zelko-desktop/readme"}));
  EXPECT_EQ(testing::read_file(app / "versions/0.2.16/bin/zelko-desktop"), "#!/bin/sh\necho old\n");
  // Installing a version does not activate it; `current` still leads to 0.2.16.
  EXPECT_EQ(fs::read_symlink(app / "current"), "versions/0.2.16");
}

TEST_F(UpdateArchive, ReplacesAnEarlierCopyOfTheVersionButNotTheRunningOne) {
  fs::create_directories(app / "versions/0.2.17/bin");
  // This file is not in the archive, so it shows whether the folder is replaced as a whole or
  // merely unpacked over. It must be missing from the listing that follows.
  testing::write_file(app / "versions/0.2.17/stale", "from an earlier attempt");
  const auto installed = install_archive(tree, "0.2.17", tar_gz({program()}));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(listing(app / "versions"),
            (std::vector<std::string>{"0.2.16/", "0.2.16/bin/", "0.2.16/bin/zelko-desktop", "0.2.17/",
                                      "0.2.17/bin/", "0.2.17/bin/zelko-desktop"}));

  // The snapshot covers the whole temporary home, not just versions/, so a leftover in any folder
  // of it would show.
  const auto before = listing(home.path());
  EXPECT_EQ(testing::error_of(install_archive(tree, "0.2.16", tar_gz({program()}))),
            "Version 0.2.16 is the one running; it cannot be installed over itself");
  EXPECT_EQ(listing(home.path()), before);
  EXPECT_EQ(testing::read_file(app / "versions/0.2.16/bin/zelko-desktop"), "#!/bin/sh\necho old\n");
}

TEST_F(UpdateArchive, RefusesUnsafeArchivesWithoutATrace) {
  // An absolute path that still lies in the temporary home: if the entry were unpacked there, the
  // listing taken after the attempt would show it.
  const std::string outside = (home / "outside").string();
  // 2000 bytes are enough to pass the cap of 1500 in TooLarge.
  const std::string big(2000, 'x');
  const auto good = tar_gz({program(), {"share/readme", AE_IFREG, 0644, big}});
  // Some links can be judged only by resolving them against the other entries. In
  // LinkOutThroughAnotherLink, d/e/up/.. reads like d/e, but up leads to the root, so the last
  // ".." leaves it. In LinkRedirectedByALaterLink, d/e/../.. would end at the root if d/e were a
  // folder; the later entry makes d/e a link to d, so the same two steps up end one level above
  // the root.
  const struct {
    // GivenTwice also has an absolute link target, yet the repeated name is what gets reported.
    // PathThroughAnInsideLink is refused although its link stays inside the folder, so a path
    // through a link is refused wherever the link leads.
    const char* name;
    std::vector<std::byte> archive;
    // The full text, or only its beginning when it ends in ": ". In NameTooLong the shown path is
    // cut to 200 characters, the 6 of "share/" and 194 of the name, before the dots.
    std::string error;
    // Rows that give no limits run with the defaults of ArchiveLimits. The small caps are set just
    // below what the archive needs: share/a-longer-name has 19 characters against 18, and in
    // HeadersTooLarge four tar headers of 512 bytes already fill the 2048 before any file content
    // is counted.
    ArchiveLimits limits = {};
  } cases[] = {
      {"AbsolutePath", tar_gz({program(), {outside, AE_IFREG, 0644, "x"}}),
       "The release archive has an unsafe entry " + outside + ": an absolute path"},
      {"DotDot", tar_gz({program(), {"../x", AE_IFREG, 0644, "x"}}),
       "The release archive has an unsafe entry ../x: a path outside the folder"},
      {"DotDotInside", tar_gz({program(), {"a/../../x", AE_IFREG, 0644, "x"}}),
       "The release archive has an unsafe entry a/../../x: a path outside the folder"},
      {"LinkToEtc", tar_gz({program(), {"etc", AE_IFLNK, 0777, "/etc"}}),
       "The release archive has an unsafe entry etc: a link to an absolute path"},
      {"LinkUpThenThroughIt", tar_gz({program(), {"a", AE_IFLNK, 0777, ".."}, {"a/x", AE_IFREG, 0644, "x"}}),
       "The release archive has an unsafe entry a: a link that leads outside the folder"},
      {"LinkOutThroughAnotherLink",
       tar_gz({program(), {"d/e/", AE_IFDIR, 0755}, {"d/e/up", AE_IFLNK, 0777, "../.."}, {"x", AE_IFLNK, 0777, "d/e/up/.."}}),
       "The release archive has an unsafe entry x: a link that leads outside the folder"},
      {"LinkRedirectedByALaterLink",
       tar_gz({program(), {"d/", AE_IFDIR, 0755}, {"x", AE_IFLNK, 0777, "d/e/../.."}, {"d/e", AE_IFLNK, 0777, "."}}),
       "The release archive has an unsafe entry x: a link that leads outside the folder"},
      {"PathThroughAnInsideLink", tar_gz({program(), {"sub/", AE_IFDIR, 0755}, {"a", AE_IFLNK, 0777, "sub"}, {"a/x", AE_IFREG, 0644, "x"}}),
       "The release archive has an unsafe entry a/x: a path through the link a"},
      {"LinkLoop", tar_gz({program(), {"a", AE_IFLNK, 0777, "b"}, {"b", AE_IFLNK, 0777, "a/.."}}),
       "The release archive has an unsafe entry a: a link that loops"},
      {"HardLink", tar_gz({program(), {"copy", AE_IFREG, 0755, "", "bin/zelko-desktop"}}),
       "The release archive has an unsafe entry copy: a hard link"},
      {"CharacterDevice", tar_gz({program(), {"null", AE_IFCHR, 0666}}),
       "The release archive has an unsafe entry null: a device file"},
      {"Fifo", tar_gz({program(), {"pipe", AE_IFIFO, 0644}}),
       "The release archive has an unsafe entry pipe: a FIFO"},
      {"Setuid", tar_gz({{"bin/zelko-desktop", AE_IFREG, 04755, "x"}}),
       "The release archive has an unsafe entry bin/zelko-desktop: a setuid or setgid file"},
      {"Setgid", tar_gz({program(), {"share/", AE_IFDIR, 02755}}),
       "The release archive has an unsafe entry share/: a setuid or setgid file"},
      {"GivenTwice", tar_gz({program(), {"bin/zelko-desktop", AE_IFLNK, 0777, "/bin/sh"}}),
       "The release archive has an unsafe entry bin/zelko-desktop: given twice"},
      {"BelowAFile", tar_gz({program(), {"bin/zelko-desktop/x", AE_IFREG, 0644, "x"}}),
       "The release archive has an unsafe entry bin/zelko-desktop/x: a path below the file bin/zelko-desktop"},
      {"NoProgram", tar_gz({{"share/readme", AE_IFREG, 0644, "x"}}),
       "The release archive has no executable file bin/zelko-desktop"},
      {"ProgramIsALink", tar_gz({{"bin/real", AE_IFREG, 0755, "x"}, {"bin/zelko-desktop", AE_IFLNK, 0777, "real"}}),
       "The release archive has no executable file bin/zelko-desktop"},
      {"ProgramNotExecutable", tar_gz({{"bin/zelko-desktop", AE_IFREG, 0644, "x"}}),
       "The release archive has no executable file bin/zelko-desktop"},
      {"BinIsALink", tar_gz({{"real/zelko-desktop", AE_IFREG, 0755, "x"}, {"bin", AE_IFLNK, 0777, "real"}}),
       "The release archive has no executable file bin/zelko-desktop"},
      {"TooManyEntries", tar_gz({program(), {"a", AE_IFREG, 0644}, {"b", AE_IFREG, 0644}}),
       "The release archive has more than 2 entries", {.max_entries = 2}},
      {"TooLarge", good, "The release archive unpacks to more than 1500 bytes", {.max_bytes = 1500}},
      {"SparseTooLarge", tar_gz({program(), {"share/hole", AE_IFREG, 0644, "data", "", 1 << 20}}),
       "The release archive unpacks to more than 64 KiB", {.max_bytes = 64 << 10}},
      {"HeadersTooLarge", tar_gz({program(), {"a", AE_IFDIR, 0755}, {"b", AE_IFDIR, 0755}, {"c", AE_IFDIR, 0755}}),
       "The release archive unpacks to more than 2 KiB", {.max_bytes = 2048}},
      {"PathTooLong", tar_gz({program(), {"share/a-longer-name", AE_IFREG, 0644}}),
       "The release archive has an unsafe entry share/a-longer-name: a path longer than 18 characters",
       {.max_path_length = 18}},
      {"NameTooLong", tar_gz({program(), {"share/" + std::string(256, 'n'), AE_IFREG, 0644}}),
       "The release archive has an unsafe entry share/" + std::string(194, 'n') +
           "...: a name longer than 255 characters"},
      {"Truncated", std::vector<std::byte>(good.begin(), good.begin() + good.size() / 2),
       "The release archive could not be read: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so a trace left by one case is reported under its own name only.
    const auto before = listing(home.path());
    const auto installed = install_archive(tree, "0.2.17", c.archive, c.limits);
    // The truncated archive's message goes on with a reason that is not spelled out in the table,
    // so only the fixed beginning is compared.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(testing::error_of(installed).starts_with(c.error)) << testing::error_of(installed);
    } else {
      EXPECT_EQ(testing::error_of(installed), c.error);
    }
    // A refusal may come after unpacking has begun, so this also covers the staging folder and a
    // half-made 0.2.17.
    EXPECT_EQ(listing(home.path()), before);
  }
}

// Each limit holds at the limit itself: an archive exactly at it installs.
TEST_F(UpdateArchive, ArchivesExactlyAtALimitInstall) {
  // The counterparts of the refusals above: three entries with a cap of 3, share/a-long-name with
  // 6 + 11 = 17 characters, and the link target ../bin/zelko-desktop with 20, which shows that the
  // path limit applies to link targets too. NameAtTheCap keeps the default limits, and its whole
  // path is 261 characters long.
  const struct {
    const char* name;
    std::vector<std::byte> archive;
    ArchiveLimits limits = {};
  } cases[] = {
      {"EntriesAtTheCap", tar_gz({program(), {"a", AE_IFREG, 0644}, {"b", AE_IFREG, 0644}}), {.max_entries = 3}},
      {"PathAtTheCap", tar_gz({program(), {"share/a-long-name", AE_IFREG, 0644}}), {.max_path_length = 17}},
      {"NameAtTheCap", tar_gz({program(), {"share/" + std::string(255, 'n'), AE_IFREG, 0644}})},
      {"LinkTargetAtTheCap", tar_gz({program(), {"share/l", AE_IFLNK, 0777, "../bin/zelko-desktop"}}),
       {.max_path_length = 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one tree, so from the second on each install replaces the 0.2.17 of the case
    // before.
    const auto installed = install_archive(tree, "0.2.17", c.archive, c.limits);
    EXPECT_TRUE(installed) << testing::error_of(installed);
  }
}

// The file operations of an install as a test sees them: each sync and rename by path, the
// staging folder's random name shown as <staging>; any of them can be made to fail.
struct RecordedOps {
  // Both functions capture `this`, so the object must stay where it was made and outlive each
  // install that uses its `ops`; a copy would still record into the first object.
  explicit RecordedOps(fs::path versions_) : versions(std::move(versions_)) {
    ops.fsync = [this](int fd) {
      std::error_code ec;
      // fsync gets only a descriptor, so its path is read back from Linux's /proc. That path has
      // its links resolved, so `versions` must be given without links for the two to match.
      const auto path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
      const std::string step = "sync " + shown(path);
      // Recorded before the failure is decided, so a test can confirm that the step it wanted to
      // fail was reached.
      steps.push_back(step);
      if (step == fail_at) {
        // A caller reads the reason from errno after -1, as with the real call.
        errno = EIO;
        return -1;
      }
      return ::fsync(fd);
    };
    ops.renameat = [this](int from_dir, const char* from, int to_dir, const char* to) {
      // The folder descriptors are left out of the text. This relies on absolute names, since
      // lexically_relative gives an empty path for a relative name against an absolute `versions`.
      const std::string step = "rename " + shown(from) + " " + shown(to);
      steps.push_back(step);
      if (step == fail_at) {
        errno = EXDEV;
        return -1;
      }
      return ::renameat(from_dir, from, to_dir, to);
    };
  }
  std::string shown(const fs::path& path) const {
    std::string text = path.lexically_relative(versions).string();
    // ".0.2.17." has 8 characters and the random part 6, so 14 are replaced: ".0.2.17.abcdef/bin"
    // becomes "<staging>/bin". For ".old." it is 5 + 6 = 11. The versions folder itself comes out
    // as ".".
    if (text.starts_with(".0.2.17.")) text.replace(0, 14, "<staging>");
    if (text.starts_with(".old.")) text.replace(0, 11, "<old>");
    return text;
  }

  fs::path versions;
  std::vector<std::string> steps;
  // Empty means that nothing fails, since each recorded step begins with "sync " or "rename ".
  std::string fail_at;
  FileOps ops;
};

TEST_F(UpdateArchive, EverythingIsSyncedBeforeTheVersionIsPublished) {
  RecordedOps recorded(app / "versions");
  const auto bytes = tar_gz({{"bin/", AE_IFDIR, 0755}, program(), {"share/readme", AE_IFREG, 0644, "x"}});
  const auto installed = install_archive(tree, "0.2.17", bytes, {}, recorded.ops);
  ASSERT_TRUE(installed) << installed.error();
  auto steps = recorded.steps;
  // The tree is synced in the order it is listed; only what comes before the rename counts.
  ASSERT_EQ(steps.size(), 7u) << ::testing::PrintToString(steps);
  // Sorts the four syncs inside the tree and leaves the last three in place: the staging folder,
  // the rename, then the versions folder, whose sync makes the rename itself durable. The size
  // check above must come first, or `end() - 3` could lie before the beginning.
  std::sort(steps.begin(), steps.end() - 3);
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "sync <staging>/bin", "sync <staging>/bin/zelko-desktop", "sync <staging>/share",
                       "sync <staging>/share/readme", "sync <staging>",
                       "rename <staging> 0.2.17", "sync ."}));
}

TEST_F(UpdateArchive, ASyncOrRenameThatFailsPublishesNothingAndKeepsAnEarlierCopy) {
  fs::create_directories(app / "versions/0.2.17/bin");
  // Lets the listings show whether the earlier copy comes back whole after a failure.
  testing::write_file(app / "versions/0.2.17/stale", "from an earlier attempt");
  const std::string versions = (app / "versions").string();
  // The earlier copy is first moved aside to <old> and the staging folder then takes its place.
  // When that second rename fails, the move back has a different text from `fail_at`, so it goes
  // through and the old copy returns.
  const struct {
    const char* fail_at;
    std::string error;
  } cases[] = {
      {"sync <staging>/bin/zelko-desktop",
       "The new version could not be saved: " + versions + "/<staging>/bin/zelko-desktop: "},
      {"sync <staging>", "The new version could not be saved: " + versions + "/<staging>: "},
      {"rename 0.2.17 <old>/0.2.17", "The folder " + versions + "/0.2.17 could not be replaced: "},
      {"rename <staging> 0.2.17", "The new version could not be moved to " + versions + "/0.2.17: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_at);
    const auto before = listing(home.path());
    RecordedOps recorded(app / "versions");
    recorded.fail_at = c.fail_at;
    const auto installed = install_archive(tree, "0.2.17", tar_gz({program()}), {}, recorded.ops);
    std::string error = testing::error_of(installed);
    // The staging folder's name, as the recorder shows it.
    if (const auto at = error.find("/.0.2.17."); at != std::string::npos) error.replace(at + 1, 14, "<staging>");
    // Only the beginning is compared, as the rest is the system's own reason.
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    // Without this, an install that failed earlier for another reason could pass for the failure
    // meant here.
    EXPECT_NE(std::ranges::find(recorded.steps, c.fail_at), recorded.steps.end());
    EXPECT_EQ(listing(home.path()), before);
  }
}

}  // namespace
}  // namespace zelko::update
