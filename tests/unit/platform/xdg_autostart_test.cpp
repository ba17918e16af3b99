/*
 * Drives the launch-at-login entry through real files in a temporary folder: writing it, judging
 * it, removing it and choosing the program it starts. A fixture hands out a new XdgAutostart for
 * each call over the same file, so what one object writes is judged by another from the disk.
 * Where quoting matters, the entry is also launched through GLib and the received arguments are
 * compared. Two tests change state of the whole process, the umask and the environment, and must
 * put it back.
 */
#include "platform/linux/xdg_autostart.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

#include "platform/linux/glib_util.hpp"
#include "support/temp_dir.hpp"

namespace zelko::platform::gtk {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Names the entry's file and icon, and also the application's folder in the user installation
// test.
constexpr const char* kId = "com.zelko.desktop";

// The members depend on their order: folder is built from dir, and file from folder.
struct Fixture {
  TempDir dir;
  fs::path folder = dir / "autostart";
  fs::path file = folder / (std::string(kId) + ".desktop");

  // An error in place of the path stands for a running program whose location is unknown.
  XdgAutostart autostart(std::expected<fs::path, std::string> executable) {
    return XdgAutostart(folder, kId,
                        {.name = "Zelko", .icon = kId, .executable = std::move(executable)});
  }
  // The program need not exist: enable and is_enabled work with its path alone.
  XdgAutostart autostart() { return autostart(dir / "zelko-desktop"); }
  void put(const std::string& text) {
    fs::create_directories(folder);
    write_file(file, text);
  }
};

// The value of `key` in the file's first line that starts with it.
std::string line_of(const std::string& text, const std::string& key) {
  // The leading newline ties the key to the start of a line, so "Exec" does not match inside
  // "TryExec=". A key on the very first line is not found.
  const auto at = text.find("\n" + key + "=");
  if (at == std::string::npos) return {};
  const auto start = at + 1;
  // The result keeps the key, as in "Exec=/a --autostart". Without a closing newline the count is
  // very large and substr stops at the end of the text.
  return text.substr(start, text.find('\n', start) - start);
}

// An entry as a person or another tool might write it for the fixture's program.
std::string hand_written(const Fixture& f) {
  // The path goes in unquoted, so the temporary folder's path must hold no space or other
  // character that Exec would need quoted.
  return "[Desktop Entry]\nType=Application\nName=Zelko\nExec=" + (f.dir / "zelko-desktop").string() +
         " --autostart\n";
}

TEST(XdgAutostart, IsEnabledFollowsTheEntryInTheFolder) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> arrange;
    bool expected;
  };
  // Missing, malformed and switched-off entries are all a plain false, not an error. The oversized
  // one is a valid entry followed by a comment of 70 KiB, so its size alone makes it false.
  const std::vector<Case> cases = {
      {"no folder", [](Fixture&) {}, false},
      {"no entry", [](Fixture& f) { fs::create_directories(f.folder); }, false},
      {"a file where the folder belongs", [](Fixture& f) { write_file(f.folder, ""); }, false},
      {"written by enable", [](Fixture& f) { ASSERT_TRUE(f.autostart().enable()); }, true},
      {"written by hand", [&](Fixture& f) { f.put(hand_written(f)); }, true},
      {"switched off in the session settings",
       [&](Fixture& f) { f.put(hand_written(f) + "X-GNOME-Autostart-enabled=false\n"); },
       false},
      {"hidden", [&](Fixture& f) { f.put(hand_written(f) + "Hidden=true\n"); }, false},
      {"explicitly shown and on",
       [&](Fixture& f) {
         f.put(hand_written(f) + "Hidden=false\nX-GNOME-Autostart-enabled=true\n");
       },
       true},
      {"a link, not an application",
       [](Fixture& f) { f.put("[Desktop Entry]\nType=Link\nURL=https://x/\n"); },
       false},
      {"no desktop entry group",
       [](Fixture& f) { f.put("[Other]\nType=Application\nExec=/bin/true\n"); },
       false},
      {"garbage", [](Fixture& f) { f.put("\x01\xff not = an [entry\n"); }, false},
      {"larger than any entry",
       [&](Fixture& f) { f.put(hand_written(f) + "#" + std::string(70 * 1024, 'x') + "\n"); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.arrange(f);
    const auto enabled = f.autostart().is_enabled();
    // The outer result is checked first, so that a failed read is not taken for "off".
    ASSERT_TRUE(enabled) << enabled.error();
    EXPECT_EQ(*enabled, c.expected);
  }
}

// An entry that starts another program is no registration of this one: start-up then
// writes it anew. An earlier version's folder is the case after every update.
TEST(XdgAutostart, AnEntryCountsOnlyWhenItsExecStartsThisProgramAtLogin) {
  struct Case {
    const char* exec;  // @ for the test's folder
    bool ours;
  };
  // The command is split into arguments by its quotes and then compared whole: the exact path,
  // followed by --autostart and nothing more. A leading env is allowed. The sh row fails although
  // its text contains the right command, because the program it starts is sh.
  const std::vector<Case> cases = {
      {"@/zelko-desktop --autostart", true},
      {"\"@/zelko-desktop\" --autostart", true},
      {"'@/zelko-desktop' '--autostart'", true},
      {"env @/zelko-desktop --autostart", true},
      {"  @/zelko-desktop   --autostart  ", true},
      {"@/versions/0.2.16/bin/zelko-desktop --autostart", false},
      {"/opt/moved/zelko-desktop --autostart", false},
      {"@/zelko-desktop", false},
      {"@/zelko-desktop --autostart --extra", false},
      {"@/zelko-desktop --autostart %u", false},
      {"@/zelko-desktop %%autostart", false},
      {"@/zelko-desktop-other --autostart", false},
      {"@/zelko-desktop/ --autostart", false},
      {"sh -c '@/zelko-desktop --autostart'", false},
      {"\"@/zelko-desktop --autostart", false},  // unbalanced quote
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    Fixture f;
    std::string exec = c.exec;
    // The empty row has no @, and replace would throw on npos.
    if (const auto at = exec.find('@'); at != std::string::npos)
      exec.replace(at, 1, f.dir.path().string());
    EXPECT_EQ(exec_starts(exec, f.dir / "zelko-desktop"), c.ours);
    // The same through the file: escaped as a desktop-entry value.
    std::string escaped;
    // Reading a desktop-entry value turns a double backslash into one, so doubling them here makes
    // the file yield exec unchanged.
    for (char ch : exec) escaped += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    f.put("[Desktop Entry]\nType=Application\nName=Zelko\nExec=" + escaped + "\n");
    // Comparing the result with a bool also demands success: an error equals neither true nor
    // false.
    EXPECT_EQ(f.autostart().is_enabled(), c.ours);
    if (!c.ours) {
      // Start-up then writes it anew: enable, and the entry is ours from then on.
      ASSERT_TRUE(f.autostart().enable());
      EXPECT_EQ(f.autostart().is_enabled(), true);
    }
  }
  // Without a known program there is nothing to compare: an entry that starts at all counts.
  Fixture f;
  f.put("[Desktop Entry]\nType=Application\nExec=/opt/moved/zelko-desktop --autostart\n");
  EXPECT_EQ(f.autostart(std::unexpected("unknown")).is_enabled(), true);
}

// A user installation's entry goes through the link "current", which every update moves.
TEST(XdgAutostart, AUserInstallationLogsInThroughItsCurrentLink) {
  TempDir dir;
  const fs::path data = dir / "data";
  const fs::path app = data / kId / "app";
  for (const char* version : {"0.2.16", "0.2.17"}) {
    const fs::path bin = app / "versions" / version / "bin";
    fs::create_directories(bin);
    write_file(bin / "zelko-desktop", "#!/bin/sh\n");
    fs::permissions(bin / "zelko-desktop", fs::perms::owner_all);
  }
  // The target is relative to the link's own folder, so it resolves to app/versions/0.2.16.
  fs::create_directory_symlink("versions/0.2.16", app / "current");
  const fs::path running = fs::canonical(app / "versions/0.2.16/bin/zelko-desktop");
  // Only the part before "current" is made canonical; resolving the whole path would replace the
  // link with the version it points to.
  const fs::path expected = fs::canonical(app) / "current/bin/zelko-desktop";
  EXPECT_EQ(login_program(running, data, kId), expected);
  // An older version still running (before the switch back, say) logs in through it too.
  EXPECT_EQ(login_program(fs::canonical(app / "versions/0.2.17/bin/zelko-desktop"), data, kId),
            expected);
  // Any other copy starts itself: a build folder, or a tree of another application id.
  write_file(dir / "zelko-desktop", "#!/bin/sh\n");
  fs::permissions(dir / "zelko-desktop", fs::perms::owner_all);
  EXPECT_EQ(login_program(dir / "zelko-desktop", data, kId), dir / "zelko-desktop");
  // The same program under another id is outside that id's folder, so its own path comes back
  // unchanged.
  EXPECT_EQ(login_program(running, data, "other.id"), running);
}

TEST(XdgAutostart, AnEntryThatCannotBeReadIsAnErrorNamingIt) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> put_in_place;
    const char* reason;
  };
  // Unlike a missing entry, something in its place that cannot be read is an error, not "off".
  // Opening a pipe for reading normally blocks until a writer comes, so a blocking open would hang
  // the test here.
  const std::vector<Case> cases = {
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }, "Is a directory"},
      // Read without blocking: nobody writes to it.
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    fs::create_directories(f.folder);
    c.put_in_place(f.file);
    const auto enabled = f.autostart().is_enabled();
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error(),
              "could not read the launch-at-login entry " + f.file.string() + ": " + c.reason);
  }
}

// Starts the entry as the desktop does and gives the arguments the program received.
std::vector<std::string> launch(const fs::path& entry, const fs::path& out) {
  // Failures come back as a single explanatory string, so the caller's comparison fails and shows
  // the reason.
  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(entry.c_str()));
  if (!info) return {"GLib did not accept the entry"};
  GPid pid = 0;
  GErrorOut error;
  // The flag leaves the child for waitpid below; otherwise GLib would deal with it and its exit
  // status would be lost here. The callback delivers the child's pid.
  const bool launched = g_desktop_app_info_launch_uris_as_manager(
      info.get(), nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
      [](GDesktopAppInfo*, GPid child, gpointer data) { *static_cast<GPid*>(data) = child; },
      &pid, error.out());
  if (!launched) return {"not launched: " + error_text(error)};
  int status = 0;
  // Waiting for the exit also ensures that the output file is complete before it is read.
  if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return {"the program did not run to its end"};
  std::vector<std::string> args;
  std::string text = read_file(out);
  // Each argument ends with a NUL, so "a\0b\0" gives a and b. Empty arguments are kept, and text
  // after the last NUL is dropped.
  for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos;
       start = end + 1)
    args.push_back(text.substr(start, end - start));
  return args;
}

TEST(XdgAutostart, ExecStartsTheRunningProgramWhateverItsPathHolds) {
  struct Case {
    const char* file_name;
    const char* exec;  // with @ for the test's folder
  };
  // Two layers of escaping add up. Quoting for Exec puts a backslash before a quote, dollar,
  // backtick or backslash, and the desktop-entry value then doubles each backslash. One backslash
  // in the name thus becomes two and then four in the file. A percent sign is doubled, and such a
  // program is started through env. Tabs and newlines are written as \t and \n.
  const std::vector<Case> cases = {
      {"zelko-desktop", "Exec=@/zelko-desktop --autostart"},
      {"my zelko", R"(Exec="@/my zelko" --autostart)"},
      {"zelko%u", "Exec=env @/zelko%%u --autostart"},
      {R"(say "hi")", R"(Exec="@/say \\"hi\\"" --autostart)"},
      {"$HOME", R"(Exec="@/\\$HOME" --autostart)"},
      {R"(back\slash)", R"(Exec="@/back\\\\slash" --autostart)"},
      {"50% `off` & $x", R"(Exec=env "@/50%% \\`off\\` & \\$x" --autostart)"},
      {"tab\there\nnewline", R"(Exec="@/tab\there\nnewline" --autostart)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_name);
    Fixture f;
    const fs::path out = f.dir / "arguments";
    const fs::path program = f.dir / c.file_name;
    // Records the arguments it was started with, NUL-separated.
    write_file(program, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" + out.string() + "'\n");
    // Without the execute permission the launch below could not start the script.
    fs::permissions(program, fs::perms::owner_all);
    ASSERT_TRUE(f.autostart(program).enable());

    std::string exec = c.exec;
    exec.replace(exec.find('@'), 1, f.dir.path().string());
    const std::string text = read_file(f.file);
    EXPECT_EQ(line_of(text, "Exec"), exec);
    // The first argument is the script's own path, which shows that GLib undoes the escaping back
    // to the exact file name.
    EXPECT_EQ(launch(f.file, out), (std::vector<std::string>{program.string(), "--autostart"}));
    EXPECT_EQ(f.autostart(program).is_enabled(), true) << "the entry it wrote is its own";
  }
}

TEST(XdgAutostart, EntryHoldsTheDesktopKeysAndTakesTheUmask) {
  for (const mode_t mask : {mode_t(022), mode_t(077)}) {
    SCOPED_TRACE(mask);
    Fixture f;
    // The umask belongs to the process, so it is changed just around enable and restored before an
    // assertion can leave the test.
    const mode_t saved = umask(mask);
    const auto enabled = f.autostart().enable();
    umask(saved);
    ASSERT_TRUE(enabled);
    EXPECT_EQ(read_file(f.file), "[Desktop Entry]\nType=Application\nName=Zelko\nExec=" +
                                     (f.dir / "zelko-desktop").string() +
                                     " --autostart\nIcon=com.zelko.desktop\nTerminal=false\n"
                                     "X-GNOME-Autostart-enabled=true\n");
    // The mode is 0644 for mask 022 and 0600 for mask 077. A file kept private whatever the umask
    // would fail the first case.
    EXPECT_EQ(fs::status(f.file).permissions() & fs::perms::all, fs::perms(0666 & ~mask));
  }
}

TEST(XdgAutostart, EnableReplacesAnEarlierEntry) {
  // Both entries are switched off, each by a different key. The old text has to go entirely, since
  // a leftover Hidden=true would keep the new entry off.
  for (const char* earlier : {"[Desktop Entry]\nType=Application\nExec=/old/zelko --autostart\n"
                              "Hidden=true\n",
                              "[Desktop Entry]\nType=Application\nExec=/old/zelko --autostart\n"
                              "X-GNOME-Autostart-enabled=false\n"}) {
    SCOPED_TRACE(earlier);
    Fixture f;
    f.put(earlier);
    ASSERT_TRUE(f.autostart().enable());
    EXPECT_EQ(f.autostart().is_enabled(), true);
    EXPECT_EQ(line_of(read_file(f.file), "Exec"),
              "Exec=" + (f.dir / "zelko-desktop").string() + " --autostart");
  }
}

TEST(XdgAutostart, EnableFailsWithATextNamingTheEntry) {
  struct Case {
    const char* name;
    std::optional<std::string> executable_error;
    const char* reason;  // what follows the file's name
  };
  const std::vector<Case> cases = {
      {"the program's path is unknown", "the path of the running program is unknown: gone",
       ": the path of the running program is unknown: gone"},
      {"the folder cannot be made", std::nullopt, ": Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    std::expected<fs::path, std::string> executable = f.dir / "zelko-desktop";
    // With an unknown program the folder is left alone; otherwise a plain file takes the folder's
    // place, so the folder cannot be created.
    if (c.executable_error)
      executable = std::unexpected(*c.executable_error);
    else
      write_file(f.folder, "a file where the autostart folder belongs");
    const auto enabled = f.autostart(executable).enable();
    ASSERT_FALSE(enabled);
    // Looks for the path and the reason side by side, leaving the start of the message open.
    EXPECT_NE(enabled.error().find(f.file.string() + c.reason), std::string::npos)
        << enabled.error();
  }
}

// Goes through the ways an entry can be absent, from the outside in, before removing a real one.
TEST(XdgAutostart, DisableRemovesTheEntryAndSucceedsWithoutOne) {
  Fixture f;
  EXPECT_TRUE(f.autostart().disable()) << "no folder";
  write_file(f.folder, "");
  EXPECT_TRUE(f.autostart().disable()) << "a file where the folder belongs";
  // The plain file has to go first, or the folder could not be created in its place.
  fs::remove(f.folder);
  fs::create_directories(f.folder);
  EXPECT_TRUE(f.autostart().disable()) << "no entry";
  ASSERT_TRUE(f.autostart().enable());
  ASSERT_TRUE(f.autostart().disable());
  // symlink_status does not follow links, so even a dangling link left behind would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.file)));
  EXPECT_EQ(f.autostart().is_enabled(), false);
}

TEST(XdgAutostart, DisableFailureNamesTheEntryAndTheReason) {
  Fixture f;
  fs::create_directories(f.file / "inside");  // a folder that unlink cannot remove
  const auto disabled = f.autostart().disable();
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.error(),
            "could not remove the launch-at-login entry " + f.file.string() + ": Is a directory");
}

// A relative path would depend on the working folder at login, and the byte 0xff never occurs in
// UTF-8.
TEST(XdgAutostart, ExecNeedsAnAbsoluteUtf8Path) {
  EXPECT_FALSE(autostart_exec("zelko-desktop"));
  EXPECT_FALSE(autostart_exec("/opt/\xff/zelko"));
}

TEST(XdgAutostart, TheFolderIsInTheUsersConfigurationFolder) {
  struct Case {
    const char* config_home;  // null = unset
    const char* expected;
  };
  // A relative XDG_CONFIG_HOME is ignored as if it were unset, and the folder is then found
  // through HOME.
  const std::vector<Case> cases = {
      {"/c", "/c/autostart"},
      {nullptr, "/home/u/.config/autostart"},
      {"relative", "/home/u/.config/autostart"},
  };
  // Copies the value, since the pointer from getenv may not survive a later setenv of the same
  // name.
  const auto saved = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto home = saved("HOME"), config = saved("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config_home ? c.config_home : "unset");
    c.config_home ? setenv("XDG_CONFIG_HOME", c.config_home, 1) : unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(autostart_folder(), fs::path(c.expected));
  }
  // A variable that was unset is unset again rather than left empty. The loop uses EXPECT, which
  // does not return early, so a mismatch still reaches these lines.
  home ? setenv("HOME", home->c_str(), 1) : unsetenv("HOME");
  config ? setenv("XDG_CONFIG_HOME", config->c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace zelko::platform::gtk
