#include "platform/linux/xdg_autostart.hpp"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dirs.hpp"
#include "platform/linux/glib_util.hpp"
#include "update/install_tree.hpp"
#include "util/atomic_file.hpp"

namespace zelko::platform::gtk {
namespace fs = std::filesystem;
namespace {

// An entry is a few hundred bytes; a larger file is not one this program would write.
constexpr std::size_t kMaxEntrySize = 64 * 1024;

// Characters that make an Exec argument need quoting under the desktop-entry rules.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// A value of a desktop entry: a backslash and the control characters that would end or
// blur the line are escaped.
std::string escape_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string system_reason(int err) { return std::strerror(err); }

// The file's bytes; nullopt when there is none, or one larger than an entry can be.
std::expected<std::optional<std::string>, std::string> read_entry(const fs::path& file) {
  const auto fail = [&](int err) {
    return std::unexpected("could not read the launch-at-login entry " + file.string() + ": " +
                           system_reason(err));
  };
  // Non-blocking: a pipe put in the file's place must not stall the caller.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return std::optional<std::string>();
  if (fd < 0) return fail(errno);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode))
    return std::unexpected("could not read the launch-at-login entry " + file.string() +
                           ": not a regular file");
  std::string data;
  char buffer[8192];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > kMaxEntrySize) return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(data));
}

// Whether a parsed entry starts `program` at login: an application entry that the user
// has not switched off (Hidden=true, or GNOME's X-GNOME-Autostart-enabled=false) and whose
// Exec runs that program with "--autostart". Without a known program, any such entry counts.
bool starts_at_login(std::string_view data,
                     const std::expected<fs::path, std::string>& program) {
  GlibPtr<GKeyFile, g_key_file_unref> keys(g_key_file_new());
  if (!g_key_file_load_from_data(keys.get(), data.data(), data.size(), G_KEY_FILE_NONE, nullptr))
    return false;
  constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;
  GCharPtr type(g_key_file_get_string(keys.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, nullptr));
  if (!type || std::strcmp(type.get(), G_KEY_FILE_DESKTOP_TYPE_APPLICATION) != 0) return false;
  // A key that is missing or not a boolean leaves the default (GLib reads it the same way).
  const auto flag = [&](const char* key, bool fallback) {
    GErrorOut error;
    const bool value = g_key_file_get_boolean(keys.get(), kGroup, key, error.out());
    return error ? fallback : value;
  };
  if (flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) || !flag("X-GNOME-Autostart-enabled", true))
    return false;
  if (!program) return true;
  GCharPtr exec(g_key_file_get_string(keys.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
  return exec && exec_starts(exec.get(), *program);
}

}  // namespace

XdgAutostart::XdgAutostart(const fs::path& folder, std::string_view app_id, Entry entry)
    : file_(folder / (std::string(app_id) + ".desktop")), entry_(std::move(entry)) {}

std::expected<bool, std::string> XdgAutostart::is_enabled() {
  auto data = read_entry(file_);
  if (!data) return std::unexpected(data.error());
  // An oversized file, one that is not an entry, or one that starts another program (an
  // earlier version's folder, a copy moved away) is no registration; enable replaces it.
  return data->has_value() && starts_at_login(**data, entry_.executable);
}

Status XdgAutostart::enable() {
  if (!entry_.executable)
    return std::unexpected("could not write the launch-at-login entry " + file_.string() + ": " +
                           entry_.executable.error());
  auto exec = autostart_exec(*entry_.executable);
  if (!exec)
    return std::unexpected("could not write the launch-at-login entry " + file_.string() + ": " +
                           exec.error());
  const std::string contents = "[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=" + escape_value(entry_.name) + "\n"
                               "Exec=" + *exec + "\n"
                               "Icon=" + escape_value(entry_.icon) + "\n"
                               "Terminal=false\n"
                               "X-GNOME-Autostart-enabled=true\n";
  return write_file_atomically(file_, contents);
}

Status XdgAutostart::disable() {
  if (unlink(file_.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
  return std::unexpected("could not remove the launch-at-login entry " + file_.string() + ": " +
                         system_reason(errno));
}

fs::path autostart_folder() { return config_home() / "autostart"; }

std::expected<std::string, std::string> autostart_exec(const fs::path& executable) {
  const std::string& path = executable.native();
  if (path.empty() || path.front() != '/')
    return std::unexpected("the program's path is not absolute: " + path);
  if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr))
    return std::unexpected("the program's path is not valid UTF-8, which an entry cannot hold");
  std::string arg;
  if (path.find_first_of(kReserved) == std::string::npos) {
    arg = path;
  } else {
    arg = "\"";
    for (char c : path) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
      arg += c;
    }
    arg += '"';
  }
  std::string exec;
  if (arg.find('%') != std::string::npos) {
    // GLib (2.74) looks for the program named by Exec before it expands %%, and drops an
    // entry whose program it cannot find, so GNOME's session would never start it: env is
    // the program then, and gets the expanded path.
    exec = "env ";
  }
  for (char c : arg) {
    if (c == '%') exec += '%';  // a field code starts with %, quoted or not
    exec += c;
  }
  exec += " --autostart";
  return escape_value(exec);
}

bool exec_starts(std::string_view exec, const fs::path& program) {
  // Field codes first, then the quoting, as the desktop expands an Exec line. Our entries
  // hold no field code but %%; any other one makes the line another program's.
  std::string expanded;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] != '%') {
      expanded += exec[i];
    } else if (i + 1 < exec.size() && exec[i + 1] == '%') {
      expanded += '%';
      ++i;
    } else {
      return false;
    }
  }
  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr)) return false;
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  if (!args.empty() && args.front() == "env") args.erase(args.begin());
  return args == std::vector<std::string>{program.string(), "--autostart"};
}

fs::path login_program(const fs::path& executable, const fs::path& data_home,
                       std::string_view bundle_id) {
  const auto tree = update::find_install_tree(executable, data_home, bundle_id);
  if (!tree) return executable;
  return tree->app / "current" / "bin" / executable.filename();
}

}  // namespace zelko::platform::gtk
