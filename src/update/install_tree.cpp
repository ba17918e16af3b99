#include "update/install_tree.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelko::update {
namespace {

namespace fs = std::filesystem;

constexpr char kExecutableName[] = "zelko-desktop";

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The real path of `path` when it is a folder, or empty.
fs::path real_folder(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec || !fs::is_directory(real, ec) || ec) return {};
  return real;
}

bool is_under(const fs::path& path, const fs::path& folder) {
  auto [folder_end, path_at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folder_end == folder.end() && path_at != path.end();
}

// The error for a copy that is not a user installation. A copy under /usr came from a
// package, writable or not (root can write there); so did one this user cannot write to,
// unless it sits in the user's own data.
std::string not_a_user_install(const fs::path& program, const fs::path& data_home) {
  const bool under_usr = is_under(program, "/usr");
  const bool writable = access(program.parent_path().c_str(), W_OK) == 0;
  const fs::path real_data_home = real_folder(data_home);
  const bool in_data_home = !real_data_home.empty() && is_under(program, real_data_home);
  if (under_usr || (!writable && !in_data_home)) {
    return "This installation is managed by the system's package manager; update it there";
  }
  return "Updates install only into a user installation (see install.sh); this copy runs from " +
         program.string();
}

// A version folder in `versions`, not a link, holding an executable bin/zelko-desktop.
std::expected<fs::path, std::string> installed_version(const fs::path& versions,
                                                       std::string_view version) {
  const fs::path folder = versions / std::string(version);
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected("Version " + std::string(version) + " is not installed in " +
                           versions.string());
  }
  const fs::path program = folder / "bin" / kExecutableName;
  struct stat bin {};
  if (lstat((folder / "bin").c_str(), &bin) != 0 || !S_ISDIR(bin.st_mode) ||
      lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return std::unexpected("Version " + std::string(version) + " in " + folder.string() +
                           " has no executable bin/zelko-desktop");
  }
  return folder;
}

}  // namespace

bool is_version_folder_name(std::string_view version) {
  if (version.empty() || version.size() > NAME_MAX || version.front() == '.') return false;
  for (const char c : version) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

std::expected<InstallTree, std::string> find_install_tree(const fs::path& executable,
                                                          const fs::path& data_home,
                                                          std::string_view bundle_id) {
  std::error_code ec;
  const fs::path program = fs::canonical(executable, ec);
  if (ec) {
    return std::unexpected("Updates cannot find this program's own file " + executable.string() +
                           ": " + ec.message());
  }

  // Real paths are compared, so a link anywhere in the tree or on the way to it leads to
  // the same answer, and a path that only reads like the tree does not pass.
  const fs::path app_link = data_home / std::string(bundle_id) / "app";
  InstallTree tree;
  tree.app = real_folder(app_link);
  tree.versions = tree.app.empty() ? fs::path() : real_folder(app_link / "versions");
  const fs::path bin = program.parent_path();
  const fs::path version_folder = bin.parent_path();
  if (tree.versions.empty() || program.filename() != kExecutableName || bin.filename() != "bin" ||
      version_folder.parent_path() != tree.versions ||
      !is_version_folder_name(version_folder.filename().string())) {
    return std::unexpected(not_a_user_install(program, data_home));
  }
  tree.running_version = version_folder;

  const fs::path active = real_folder(tree.app / "current");
  if (active.empty() || active.parent_path() != tree.versions) {
    return std::unexpected("The user installation in " + tree.app.string() +
                           " has no working link \"current\" to a version; install it again "
                           "with install.sh");
  }
  tree.active_version = active;
  return tree;
}

std::expected<std::string, std::string> activate(InstallTree& tree, std::string_view version,
                                                 IfUnsaved if_unsaved, const FileOps& ops) {
  if (!is_version_folder_name(version)) {
    return std::unexpected("\"" + std::string(version) + "\" is not a version folder name");
  }
  const auto folder = installed_version(tree.versions, version);
  if (!folder) return std::unexpected(folder.error());

  const fs::path previous = real_folder(tree.app / "current");
  const std::string previous_name =
      !previous.empty() && previous.parent_path() == tree.versions ? previous.filename().string()
                                                                     : std::string();

  const int app = open(tree.app.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (app < 0) {
    return std::unexpected("The application folder " + tree.app.string() +
                           " could not be opened: " + errno_text(errno));
  }
  // What `current` says now, to be put back should the switch not be saved.
  char old_target[PATH_MAX];
  const ssize_t old_length = readlinkat(app, "current", old_target, sizeof old_target);
  if (old_length < 0 || static_cast<std::size_t>(old_length) >= sizeof old_target) {
    const int error = old_length < 0 ? errno : ENAMETOOLONG;
    close(app);
    return std::unexpected("The link \"current\" in " + tree.app.string() +
                           " could not be read: " + errno_text(error));
  }
  // Relative, so the tree keeps working when the data home is moved or reached otherwise.
  const std::string target = "versions/" + std::string(version);
  // Writes `link_target` beside `current` and renames it over it; 0 or an errno value.
  const auto point_current_at = [&](const std::string& link_target) -> int {
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      temporary = ".current." + std::to_string(getpid()) + "." + std::to_string(counter++);
      error = symlinkat(link_target.c_str(), app, temporary.c_str()) == 0 ? 0 : errno;
    }
    if (error != 0) return error;
    if (ops.renameat(app, temporary.c_str(), app, "current") != 0) {
      error = errno;
      unlinkat(app, temporary.c_str(), 0);
      return error;
    }
    return 0;
  };
  if (const int error = point_current_at(target); error != 0) {
    close(app);
    return std::unexpected("The link \"current\" in " + tree.app.string() +
                           " could not be pointed at version " + std::string(version) + ": " +
                           errno_text(error));
  }
  // The switch is only durable once the folder holding the link is.
  if (ops.fsync(app) != 0) {
    const int error = errno;
    if (if_unsaved == IfUnsaved::Keep) {
      close(app);
      tree.active_version = *folder;
      return previous_name;
    }
    const int put_back = point_current_at(std::string(old_target, static_cast<std::size_t>(old_length)));
    if (put_back == 0) (void)ops.fsync(app);
    close(app);
    if (put_back != 0) tree.active_version = *folder;
    return std::unexpected("The link \"current\" in " + tree.app.string() +
                           " could not be saved: " + errno_text(error) +
                           (put_back == 0 ? "; it leads to the version before again"
                                          : "; putting the previous link back failed: " +
                                                errno_text(put_back)));
  }
  close(app);
  tree.active_version = *folder;
  return previous_name;
}

std::expected<std::vector<std::string>, std::string> remove_old_versions(
    const InstallTree& tree, std::span<const std::string> keep) {
  const fs::path active = real_folder(tree.app / "current");
  if (tree.versions.empty() || active.empty() || active.parent_path() != tree.versions) {
    return std::unexpected("The user installation in " + tree.app.string() +
                           " has no working link \"current\" to a version; nothing is removed");
  }
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(tree.versions, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A link is never followed, nor removed: it is not a version this tree installed.
    if (it->symlink_status(ec).type() != fs::file_type::directory || ec) continue;
    if (!is_version_folder_name(name) || name == active.filename().string() ||
        std::ranges::find(keep, name) != keep.end())
      continue;
    names.push_back(name);
  }
  if (ec) {
    return std::unexpected("The versions in " + tree.versions.string() +
                           " could not be listed: " + ec.message());
  }
  std::ranges::sort(names);
  std::vector<std::string> removed;
  std::string failure;
  for (const auto& name : names) {
    // remove_all takes a link it meets for the link itself, never for what it leads to.
    fs::remove_all(tree.versions / name, ec);
    if (ec) {
      if (failure.empty()) failure = "Version " + name + " could not be removed: " + ec.message();
      continue;
    }
    removed.push_back(name);
  }
  if (!failure.empty()) return std::unexpected(failure);
  return removed;
}

std::filesystem::path login_program(const std::filesystem::path& executable,
                                    const std::filesystem::path& data_home,
                                    std::string_view bundle_id) {
  const auto tree = find_install_tree(executable, data_home, bundle_id);
  if (!tree) return executable;
  return tree->app / "current" / "bin" / executable.filename();
}

}  // namespace zelko::update
