/*
 * Checks how the updater recognises a user installation, switches its `current` link between
 * versions and clears out old ones, all on real folders in a temporary home. find_install_tree
 * turns the path of an executable into a tree with a running and an active version; activate and
 * remove_old_versions then work on that tree. The running version stays fixed while the active one
 * follows the link, so the two differ after a switch. Failures of sync and rename are brought
 * about through FileOps, and the link on disk is compared with the tree after each attempt.
 */
#include "update/install_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "support/error_of.hpp"
#include "support/temp_dir.hpp"

namespace zelko::update {
namespace {

namespace fs = std::filesystem;

// Names the folder between the data home and `app`, as in data/dev.zelko.desktop/app.
constexpr char kBundleId[] = "dev.zelko.desktop";

void make_program(const fs::path& path) {
  fs::create_directories(path.parent_path());
  testing::write_file(path, "#!/bin/sh\n");
  // Set after writing, because a program counts as installed only when it is executable; one test
  // leaves this step out on purpose.
  fs::permissions(path, fs::perms(0755));
}

// A user installation as install.sh lays it out, with version 0.2.16 active.
class UpdateInstallTree : public ::testing::Test {
 protected:
  // The link target is relative, which is also the form the tests expect activate to write.
  void SetUp() override {
    make_program(app / "versions/0.2.16/bin/zelko-desktop");
    fs::create_directory_symlink("versions/0.2.16", app / "current");
  }

  testing::TempDir home;
  // `data` is built from `home` and `app` from `data`, so the three must stay in this order.
  const fs::path data = home / "data";
  const fs::path app = data / kBundleId / "app";
};

// Each case makes its own tree, as it changes it.
TEST(UpdateFindInstallTree, FindsTheTreeOnlyForAProgramInIt) {
  const std::string usr_text =
      "This installation is managed by the system's package manager; update it there";
  const std::string other_text =
      "Updates install only into a user installation (see install.sh); this copy runs from ";
  // The "<home>" in an expected text stands for the case's temporary folder, which does not exist
  // yet when the table is built.
  const struct {
    const char* name;
    // Changes the tree that the loop has already laid out and returns the path to look up, which
    // need not exist.
    std::function<fs::path(const fs::path& home, const fs::path& app)> arrange;  // the executable
    std::string error;  // empty: the tree of version 0.2.16
    fs::path data_home = {};  // the fixture's when empty
  } cases[] = {
      {"ThroughCurrent", [](auto&, auto& app) { return app / "current/bin/zelko-desktop"; }, ""},
      {"ThroughTheVersionFolder", [](auto&, auto& app) { return app / "versions/0.2.16/bin/zelko-desktop"; }, ""},
      {"DataHomeThroughALink",
       [](auto& home, auto& app) {
         // The data home is reached as home/linked-data while the executable is given through
         // home/data. The two match only if links are resolved on both sides.
         fs::create_directory_symlink("data", home / "linked-data");
         return app / "current/bin/zelko-desktop";
       },
       "", "linked-data"},
      {"BuildFolder",
       [](auto& home, auto&) {
         make_program(home / "build/src/zelko-desktop");
         return home / "build/src/zelko-desktop";
       },
       other_text + "<home>/build/src/zelko-desktop"},
      {"SystemPackage", [](auto&, auto&) { return fs::path("/usr/bin/env"); }, usr_text},
      {"LooksRightButLeadsElsewhere",
       [](auto& home, auto& app) {
         // The path returned looks like a version of this tree, but 0.2.99 is a link to a folder
         // elsewhere. The expected text names the place it leads to, so the path is judged after
         // it is resolved.
         make_program(home / "elsewhere/versions/0.2.99/bin/zelko-desktop");
         fs::create_directory_symlink(home / "elsewhere/versions/0.2.99", app / "versions/0.2.99");
         return app / "versions/0.2.99/bin/zelko-desktop";
       },
       other_text + "<home>/elsewhere/versions/0.2.99/bin/zelko-desktop"},
      {"OtherProgramInTheTree",
       [](auto&, auto& app) {
         make_program(app / "versions/0.2.16/bin/helper");
         return app / "versions/0.2.16/bin/helper";
       },
       other_text + "<home>/data/dev.zelko.desktop/app/versions/0.2.16/bin/helper"},
      {"StagingFolder",
       [](auto&, auto& app) {
         // The leading dot sets a staging folder apart from a version, even with a complete
         // program inside.
         make_program(app / "versions/.0.2.17.abcdef/bin/zelko-desktop");
         return app / "versions/.0.2.17.abcdef/bin/zelko-desktop";
       },
       other_text + "<home>/data/dev.zelko.desktop/app/versions/.0.2.17.abcdef/bin/zelko-desktop"},
      {"CurrentLeadsNowhere",
       [](auto&, auto& app) {
         fs::remove(app / "current");
         // There is no 0.2.15, so the link dangles although the program itself lies in a proper
         // version folder.
         fs::create_directory_symlink("versions/0.2.15", app / "current");
         return app / "versions/0.2.16/bin/zelko-desktop";
       },
       "The user installation in <home>/data/dev.zelko.desktop/app has no working link "
       "\"current\" to a version; install it again with install.sh"},
      {"CurrentLeadsIntoAVersion",
       [](auto&, auto& app) {
         fs::remove(app / "current");
         // The target exists but lies one level too deep: `current` must lead to the version
         // folder itself.
         fs::create_directory_symlink("versions/0.2.16/bin", app / "current");
         return app / "versions/0.2.16/bin/zelko-desktop";
       },
       "The user installation in <home>/data/dev.zelko.desktop/app has no working link "
       "\"current\" to a version; install it again with install.sh"},
      {"MissingProgram", [](auto&, auto& app) { return app / "versions/0.2.16/bin/gone"; },
       "Updates cannot find this program's own file <home>/data/dev.zelko.desktop/app/versions/"
       "0.2.16/bin/gone: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir case_home;
    const fs::path case_app = case_home / "data" / kBundleId / "app";
    make_program(case_app / "versions/0.2.16/bin/zelko-desktop");
    fs::create_directory_symlink("versions/0.2.16", case_app / "current");
    const fs::path executable = c.arrange(case_home.path(), case_app);
    const fs::path data_home = case_home / (c.data_home.empty() ? fs::path("data") : c.data_home);

    const auto tree = find_install_tree(executable, data_home, kBundleId);
    if (c.error.empty()) {
      EXPECT_EQ(testing::error_of(tree), "");
      // EXPECT does not end the case, so a missing tree has to be skipped before it is
      // dereferenced.
      if (!tree) continue;
      // In the case with the linked data home this also shows that the paths returned are the
      // resolved ones, not those through linked-data.
      EXPECT_EQ(tree->app, case_app);
      EXPECT_EQ(tree->versions, case_app / "versions");
      EXPECT_EQ(tree->running_version, case_app / "versions/0.2.16");
      EXPECT_EQ(tree->active_version, case_app / "versions/0.2.16");
    } else {
      std::string expected = c.error;
      // Six is the length of "<home>". Replacing it once is enough, as no expected text has it
      // twice.
      if (const auto at = expected.find("<home>"); at != std::string::npos) {
        expected.replace(at, 6, case_home.path().string());
      }
      EXPECT_EQ(testing::error_of(tree), expected);
    }
  }
}

TEST_F(UpdateInstallTree, ActivateSwitchesCurrentAndBack) {
  make_program(app / "versions/0.2.17/bin/zelko-desktop");
  // Looked up through `current`, yet the running version is recorded as the folder behind it, so
  // the later switch does not change it.
  auto tree = find_install_tree(app / "current/bin/zelko-desktop", data, kBundleId);
  ASSERT_TRUE(tree) << tree.error();

  const auto previous = activate(*tree, "0.2.17");
  ASSERT_TRUE(previous) << previous.error();
  // The name returned is that of the version active before, which is what a rollback needs.
  EXPECT_EQ(*previous, "0.2.16");
  EXPECT_EQ(fs::read_symlink(app / "current"), "versions/0.2.17");
  // activate updates the tree passed to it, so no new lookup is needed after a switch.
  EXPECT_EQ(tree->active_version, app / "versions/0.2.17");
  EXPECT_EQ(tree->running_version, app / "versions/0.2.16");
  // The running version stays whole, and no temporary link is left beside `current`.
  EXPECT_EQ(testing::read_file(app / "versions/0.2.16/bin/zelko-desktop"), "#!/bin/sh\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(app)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"current", "versions"}));

  // The tree found afresh agrees; a rollback is the same switch back.
  const auto found = find_install_tree(app / "versions/0.2.16/bin/zelko-desktop", data, kBundleId);
  ASSERT_TRUE(found) << found.error();
  // The executable still lies in 0.2.16 while the link leads to 0.2.17, so the active version
  // comes from the link and not from the program's path.
  EXPECT_EQ(found->active_version, app / "versions/0.2.17");
  const auto back = activate(*tree, "0.2.16");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, "0.2.17");
  EXPECT_EQ(fs::read_symlink(app / "current"), "versions/0.2.16");
  EXPECT_EQ(tree->active_version, app / "versions/0.2.16");
}

TEST_F(UpdateInstallTree, ActivateRefusesWhatIsNotAnInstalledVersion) {
  fs::create_directories(app / "versions/0.2.18/bin");
  // Present but without the executable bit, for the case of 0.2.18.
  testing::write_file(app / "versions/0.2.18/bin/zelko-desktop", "not executable");
  make_program(home / "elsewhere/bin/zelko-desktop");
  // The target has a proper program, so being a link is the only reason to refuse 0.2.19.
  fs::create_directory_symlink(home / "elsewhere", app / "versions/0.2.19");
  auto tree = find_install_tree(app / "current/bin/zelko-desktop", data, kBundleId);
  ASSERT_TRUE(tree) << tree.error();

  const std::string versions = (app / "versions").string();
  // The last four are refused by their form, before their presence matters. "0.2.16/../0.2.18"
  // would lead to a folder that exists, and ".." to the folder above versions/.
  const struct {
    const char* version;
    std::string error;
  } cases[] = {
      {"0.2.99", "Version 0.2.99 is not installed in " + versions},
      {"0.2.19", "Version 0.2.19 is not installed in " + versions},  // a link, not a folder
      {"0.2.18", "Version 0.2.18 in " + versions + "/0.2.18 has no executable bin/zelko-desktop"},
      {"..", "\"..\" is not a version folder name"},
      {".0.2.17.abcdef", "\".0.2.17.abcdef\" is not a version folder name"},
      {"0.2.16/../0.2.18", "\"0.2.16/../0.2.18\" is not a version folder name"},
      {"", "\"\" is not a version folder name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(testing::error_of(activate(*tree, c.version)), c.error);
    // Checked after each refusal, on disk and in the tree, since all the cases share them.
    EXPECT_EQ(fs::read_symlink(app / "current"), "versions/0.2.16");
    EXPECT_EQ(tree->active_version, app / "versions/0.2.16");
  }
}

// A switch whose sync fails leaves the version before active: a new version is never
// active without having been checked. A rollback keeps its switch all the same.
TEST_F(UpdateInstallTree, ASwitchThatIsNotSavedIsPutBack) {
  make_program(app / "versions/0.2.17/bin/zelko-desktop");
  auto tree = find_install_tree(app / "current/bin/zelko-desktop", data, kBundleId);
  ASSERT_TRUE(tree) << tree.error();
  int syncs = 0;
  FileOps ops;
  // The real fsync is not called. The counter is captured by reference, so a copy of `ops` goes on
  // counting in the same variable.
  ops.fsync = [&syncs](int) {
    ++syncs;
    errno = EIO;
    return -1;
  };
  const std::string saved_error = "The link \"current\" in " + app.string() +
                                  " could not be saved: " + std::strerror(EIO);
  EXPECT_EQ(testing::error_of(activate(*tree, "0.2.17", IfUnsaved::PutBack, ops)),
            saved_error + "; it leads to the version before again");
  EXPECT_EQ(fs::read_symlink(app / "current"), "versions/0.2.16");
  EXPECT_EQ(tree->active_version, app / "versions/0.2.16");
  // The count is taken before the next attempt adds to it.
  EXPECT_EQ(syncs, 2) << "the switch, then the link put back";

  // The link cannot be put back either: the text says so, and `tree` follows the disk.
  FileOps put_back_fails = ops;
  int renames = 0;
  put_back_fails.renameat = [&renames](int from_dir, const char* from, int to_dir, const char* to) {
    // The first rename makes the switch and passes; the second is the one that would put the old
    // link back.
    if (++renames == 2) {
      errno = EACCES;
      return -1;
    }
    return ::renameat(from_dir, from, to_dir, to);
  };
  EXPECT_EQ(testing::error_of(activate(*tree, "0.2.17", IfUnsaved::PutBack, put_back_fails)),
            saved_error + "; putting the previous link back failed: " + std::strerror(EACCES));
  // The call returned an error and yet 0.2.17 is now active, so a caller must not take an error to
  // mean that nothing changed.
  EXPECT_EQ(fs::read_symlink(app / "current"), "versions/0.2.17");
  EXPECT_EQ(tree->active_version, app / "versions/0.2.17");

  // A rollback to the version that ran keeps its switch.
  const auto back = activate(*tree, "0.2.16", IfUnsaved::Keep, ops);
  // The sync fails here as well, but with IfUnsaved::Keep the call still succeeds. It starts from
  // the 0.2.17 that the failed attempt above left active, which is why that name is returned.
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, "0.2.17");
  EXPECT_EQ(fs::read_symlink(app / "current"), "versions/0.2.16");
  EXPECT_EQ(tree->active_version, app / "versions/0.2.16");

  // No temporary link is left behind by any of it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(app)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"current", "versions"}));
}

// Goes only one level deep and includes names with a leading dot, so staging folders and leftover
// temporary links show up too.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// After an update to 0.2.17 from 0.2.16: the new version and the one before it stay, as do
// what is not a version folder of this tree; older versions go.
TEST_F(UpdateInstallTree, OldVersionsAreRemovedButNeverTheActiveOrTheOnesKept) {
  for (const char* version : {"0.2.13", "0.2.14", "0.2.15", "0.2.17"})
    make_program(app / "versions" / version / "bin/zelko-desktop");
  fs::create_directories(app / "versions/.0.2.18.abcdef/bin");  // a staging folder
  // A link in versions/ to a folder elsewhere, and one inside an old version: neither
  // target may be touched.
  make_program(home / "elsewhere/bin/zelko-desktop");
  fs::create_directory_symlink(home / "elsewhere", app / "versions/0.2.12");
  // Removing 0.2.14 must delete this link and not follow it into the folder it leads to.
  fs::create_directory_symlink(home / "elsewhere", app / "versions/0.2.14/share");
  // Switched by hand so that 0.2.17 is active while the lookup below goes through 0.2.16, the
  // state after an update and before a restart.
  fs::remove(app / "current");
  fs::create_directory_symlink("versions/0.2.17", app / "current");
  auto tree = find_install_tree(app / "versions/0.2.16/bin/zelko-desktop", data, kBundleId);
  ASSERT_TRUE(tree) << tree.error();

  // 0.2.17 is left out on purpose: it must stay for being active, not for being listed.
  const std::vector<std::string> keep{"0.2.16", "0.2.15"};
  const auto removed = remove_old_versions(*tree, keep);
  ASSERT_TRUE(removed) << removed.error();
  // Compared in order, so the removed names are expected sorted.
  EXPECT_EQ(*removed, (std::vector<std::string>{"0.2.13", "0.2.14"}));
  // 0.2.12 is a link and the dotted name a staging folder; neither counts as an old version.
  EXPECT_EQ(folder_names(app / "versions"),
            (std::vector<std::string>{".0.2.18.abcdef", "0.2.12", "0.2.15", "0.2.16", "0.2.17"}));
  // Covers both links to this folder, the one in versions/ and the one inside the removed 0.2.14.
  EXPECT_EQ(testing::read_file(home / "elsewhere/bin/zelko-desktop"), "#!/bin/sh\n");

  // Nothing is removed when `current` does not lead to a version of this tree.
  make_program(app / "versions/0.2.10/bin/zelko-desktop");
  // 0.2.10 is neither active nor in `keep`, so only the broken link protects it. The tree still
  // holds 0.2.17 as active from its lookup, so the refusal shows that the link is read again from
  // disk.
  fs::remove(app / "current");
  fs::create_directory_symlink(home / "elsewhere", app / "current");
  EXPECT_EQ(testing::error_of(remove_old_versions(*tree, keep)),
            "The user installation in " + app.string() +
                " has no working link \"current\" to a version; nothing is removed");
  EXPECT_TRUE(fs::exists(app / "versions/0.2.10"));
  fs::remove(app / "current");
  // The same holds when `current` is missing altogether.
  EXPECT_FALSE(remove_old_versions(*tree, keep));
  EXPECT_TRUE(fs::exists(app / "versions/0.2.10"));
}

}  // namespace
}  // namespace zelko::update
