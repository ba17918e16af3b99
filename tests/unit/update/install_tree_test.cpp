#include "update/install_tree.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

#include "support/error_of.hpp"
#include "support/temp_dir.hpp"

namespace zelko::update {
namespace {

namespace fs = std::filesystem;

constexpr char kBundleId[] = "dev.zelko.desktop";

void make_program(const fs::path& path) {
  fs::create_directories(path.parent_path());
  testing::write_file(path, "#!/bin/sh\n");
  fs::permissions(path, fs::perms(0755));
}

// A user installation as install.sh lays it out, with version 0.2.16 active.
class UpdateInstallTree : public ::testing::Test {
 protected:
  void SetUp() override {
    make_program(app / "versions/0.2.16/bin/zelko-desktop");
    fs::create_directory_symlink("versions/0.2.16", app / "current");
  }

  testing::TempDir home;
  const fs::path data = home / "data";
  const fs::path app = data / kBundleId / "app";
};

// Each case makes its own tree, as it changes it.
TEST(UpdateFindInstallTree, FindsTheTreeOnlyForAProgramInIt) {
  const std::string usr_text =
      "This installation is managed by the system's package manager; update it there";
  const std::string other_text =
      "Updates install only into a user installation (see install.sh); this copy runs from ";
  const struct {
    const char* name;
    std::function<fs::path(const fs::path& home, const fs::path& app)> arrange;  // the executable
    std::string error;  // empty: the tree of version 0.2.16
    fs::path data_home = {};  // the fixture's when empty
  } cases[] = {
      {"ThroughCurrent", [](auto&, auto& app) { return app / "current/bin/zelko-desktop"; }, ""},
      {"ThroughTheVersionFolder", [](auto&, auto& app) { return app / "versions/0.2.16/bin/zelko-desktop"; }, ""},
      {"DataHomeThroughALink",
       [](auto& home, auto& app) {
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
         make_program(app / "versions/.0.2.17.abcdef/bin/zelko-desktop");
         return app / "versions/.0.2.17.abcdef/bin/zelko-desktop";
       },
       other_text + "<home>/data/dev.zelko.desktop/app/versions/.0.2.17.abcdef/bin/zelko-desktop"},
      {"CurrentLeadsNowhere",
       [](auto&, auto& app) {
         fs::remove(app / "current");
         fs::create_directory_symlink("versions/0.2.15", app / "current");
         return app / "versions/0.2.16/bin/zelko-desktop";
       },
       "The user installation in <home>/data/dev.zelko.desktop/app has no working link "
       "\"current\" to a version; install it again with install.sh"},
      {"CurrentLeadsIntoAVersion",
       [](auto&, auto& app) {
         fs::remove(app / "current");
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
      if (!tree) continue;
      EXPECT_EQ(tree->app, case_app);
      EXPECT_EQ(tree->versions, case_app / "versions");
      EXPECT_EQ(tree->running_version, case_app / "versions/0.2.16");
      EXPECT_EQ(tree->active_version, case_app / "versions/0.2.16");
    } else {
      std::string expected = c.error;
      if (const auto at = expected.find("<home>"); at != std::string::npos) {
        expected.replace(at, 6, case_home.path().string());
      }
      EXPECT_EQ(testing::error_of(tree), expected);
    }
  }
}

TEST_F(UpdateInstallTree, ActivateSwitchesCurrentAndBack) {
  make_program(app / "versions/0.2.17/bin/zelko-desktop");
  auto tree = find_install_tree(app / "current/bin/zelko-desktop", data, kBundleId);
  ASSERT_TRUE(tree) << tree.error();

  const auto previous = activate(*tree, "0.2.17");
  ASSERT_TRUE(previous) << previous.error();
  EXPECT_EQ(*previous, "0.2.16");
  EXPECT_EQ(fs::read_symlink(app / "current"), "versions/0.2.17");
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
  EXPECT_EQ(found->active_version, app / "versions/0.2.17");
  const auto back = activate(*tree, "0.2.16");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, "0.2.17");
  EXPECT_EQ(fs::read_symlink(app / "current"), "versions/0.2.16");
  EXPECT_EQ(tree->active_version, app / "versions/0.2.16");
}

TEST_F(UpdateInstallTree, ActivateRefusesWhatIsNotAnInstalledVersion) {
  fs::create_directories(app / "versions/0.2.18/bin");
  testing::write_file(app / "versions/0.2.18/bin/zelko-desktop", "not executable");
  make_program(home / "elsewhere/bin/zelko-desktop");
  fs::create_directory_symlink(home / "elsewhere", app / "versions/0.2.19");
  auto tree = find_install_tree(app / "current/bin/zelko-desktop", data, kBundleId);
  ASSERT_TRUE(tree) << tree.error();

  const std::string versions = (app / "versions").string();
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
    EXPECT_EQ(fs::read_symlink(app / "current"), "versions/0.2.16");
    EXPECT_EQ(tree->active_version, app / "versions/0.2.16");
  }
}

}  // namespace
}  // namespace zelko::update
