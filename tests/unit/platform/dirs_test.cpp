/*
 * Checks how resolve_app_dirs turns HOME and the XDG variables into an application's config, data,
 * logs and runtime paths, and what make_app_dirs_private then does to such folders on disk. The
 * variables belong to the whole process, so each test creates a SavedEnvironment before changing
 * them, and its destructor puts them back even when an assertion ends the test early. Tests that
 * share one process therefore must not run in parallel threads.
 */
#include "platform/dirs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace zelko::platform {
namespace {

// The order matters: the first test pairs these names by index with Case::env, so env[3] = "/s"
// sets XDG_STATE_HOME.
constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                      "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};

// Puts the environment back as it was.
class SavedEnvironment {
 public:
  SavedEnvironment() {
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      // The text is copied because a later setenv may invalidate what getenv returned. Unset is
      // kept apart from empty, so a variable that was missing is removed again rather than set to
      // "".
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~SavedEnvironment() {
    for (const auto& [name, value] : saved_)
      value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(ResolveAppDirs, FollowsTheEnvironmentAndIgnoresEmptyOrRelativeValues) {
  struct Case {
    const char* name;
    // HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME, XDG_RUNTIME_DIR; null = unset
    std::array<const char*, 5> env;
    AppDirs expected;
  };
  // Unset, empty and relative values lead to the same defaults under HOME. An absolute value
  // replaces only the base: "/s" gives "/s/com.zelko.desktop/logs", and without a runtime folder
  // also "/s/com.zelko.desktop/run".
  const std::vector<Case> cases = {
      {"all set",
       {"/home/u", "/c", "/d", "/s", "/run/user/7"},
       {"/c/com.zelko.desktop", "/d/com.zelko.desktop", "/s/com.zelko.desktop/logs",
        "/run/user/7/com.zelko.desktop"}},
      {"none set",
       {"/home/u", nullptr, nullptr, nullptr, nullptr},
       {"/home/u/.config/com.zelko.desktop", "/home/u/.local/share/com.zelko.desktop",
        "/home/u/.local/state/com.zelko.desktop/logs",
        "/home/u/.local/state/com.zelko.desktop/run"}},
      {"empty",
       {"/home/u", "", "", "", ""},
       {"/home/u/.config/com.zelko.desktop", "/home/u/.local/share/com.zelko.desktop",
        "/home/u/.local/state/com.zelko.desktop/logs",
        "/home/u/.local/state/com.zelko.desktop/run"}},
      {"relative",
       {"/home/u", "c", "./d", "s/state", "run"},
       {"/home/u/.config/com.zelko.desktop", "/home/u/.local/share/com.zelko.desktop",
        "/home/u/.local/state/com.zelko.desktop/logs",
        "/home/u/.local/state/com.zelko.desktop/run"}},
      // No runtime folder: never a name in the shared /tmp.
      {"state set, no runtime",
       {"/home/u", nullptr, nullptr, "/s", nullptr},
       {"/home/u/.config/com.zelko.desktop", "/home/u/.local/share/com.zelko.desktop",
        "/s/com.zelko.desktop/logs", "/s/com.zelko.desktop/run"}},
  };
  SavedEnvironment saved;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round sets or unsets all five variables, so no value leaks in from the previous case or
    // from the shell that started the tests.
    for (std::size_t i = 0; i < c.env.size(); ++i)
      c.env[i] ? setenv(kVariables[i], c.env[i], 1) : unsetenv(kVariables[i]);
    const AppDirs dirs = resolve_app_dirs("com.zelko.desktop");
    EXPECT_EQ(dirs.config, c.expected.config);
    EXPECT_EQ(dirs.data, c.expected.data);
    EXPECT_EQ(dirs.logs, c.expected.logs);
    EXPECT_EQ(dirs.runtime, c.expected.runtime);
  }
}

TEST(ResolveAppDirs, WithoutAUsableHomeTheAccountsFolderIsUsed) {
  const passwd* pw = getpwuid(getuid());
  if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] != '/')
    GTEST_SKIP() << "this account has no home folder";
  // Copied into a path at once, since getpwuid returns static storage that a later account lookup
  // may overwrite.
  const std::filesystem::path home = pw->pw_dir;
  SavedEnvironment saved;
  for (const char* name : kVariables) unsetenv(name);
  // The cast gives the braced list one element type; a bare nullptr beside string literals would
  // not compile.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home"}) {
    SCOPED_TRACE(value ? value : "unset");
    value ? setenv("HOME", value, 1) : unsetenv("HOME");
    EXPECT_EQ(resolve_app_dirs("id").config, home / ".config" / "id");
  }
}

// Folders of older versions were made 0755: they are closed, the shared ones above are not.
TEST(MakeAppDirsPrivate, OwnFoldersBecomeTheUsersOnlyAndSharedOnesStayAsTheyAre) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  // lstat looks at a link itself rather than its target, and the mask drops the file type bits. If
  // the call fails, the zeroed struct yields mode 0, which matches none of the expected modes.
  const auto mode_of = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  SavedEnvironment saved;
  setenv("HOME", dir.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  unsetenv("XDG_DATA_HOME");  // ~/.local/share, missing altogether
  setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
  const AppDirs dirs = resolve_app_dirs("id");
  // The data folder is left out, so finding .local/share/id with mode 0700 later shows that the
  // call creates it.
  for (const fs::path& folder : {dirs.config, dirs.logs}) fs::create_directories(folder);
  // The modes are set explicitly because those of newly created folders depend on the umask.
  for (const char* folder : {"config", "config/id", "state", "state/id", "state/id/logs"})
    fs::permissions(dir / folder, fs::perms(0755));

  make_app_dirs_private(dirs);
  // state/id is only the parent of dirs.logs, yet it has to be closed as well.
  for (const char* folder : {"config/id", "state/id", "state/id/logs", ".local/share/id"})
    EXPECT_EQ(mode_of(dir / folder), 0700u) << folder;
  for (const char* folder : {"config", "state"}) EXPECT_EQ(mode_of(dir / folder), 0755u) << folder;
  EXPECT_FALSE(fs::exists(dir / "runtime"));
}

}  // namespace
}  // namespace zelko::platform
