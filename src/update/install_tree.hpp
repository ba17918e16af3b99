#pragma once
// The user installation that updates go into, as install.sh lays it out:
//   <data home>/<bundle id>/app/versions/<version>/bin/zelko-desktop
//   <data home>/<bundle id>/app/current -> versions/<version>   (the active version)
// A copy started from anywhere else (a system package, a build folder) is not updated.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/file_ops.hpp"

namespace zelko::update {

// Every path is a real path: no symbolic link anywhere in it.
struct InstallTree {
  std::filesystem::path app;              // <data home>/<bundle id>/app
  std::filesystem::path versions;         // app/versions
  std::filesystem::path active_version;   // the version folder `current` leads to
  std::filesystem::path running_version;  // the version folder this executable runs from
};

// The tree that `executable` (the running program's real path, /proc/self/exe) belongs to.
// `data_home` is $XDG_DATA_HOME or ~/.local/share, resolved by the caller. The error is the
// text the page shows: a system package is updated by the system's package manager, any
// other copy that is not a user installation is not updated at all.
std::expected<InstallTree, std::string> find_install_tree(
    const std::filesystem::path& executable, const std::filesystem::path& data_home,
    std::string_view bundle_id);

// The program a login starts: for a user installation its link "current"
// (<app>/current/bin/zelko-desktop), so that the login after an update starts the new
// version; for any other copy `executable` itself. `executable` is the running program's
// real path; `data_home` is $XDG_DATA_HOME or ~/.local/share.
std::filesystem::path login_program(const std::filesystem::path& executable,
                                    const std::filesystem::path& data_home,
                                    std::string_view bundle_id);

// Whether `version` can name a folder in versions/: one non-empty path component that is
// not hidden (staging and set-aside folders start with a dot) and not too long.
bool is_version_folder_name(std::string_view version);

// What a switch whose sync fails leaves behind.
enum class IfUnsaved {
  PutBack,  // the previous link: a version not yet known to start is not left active
  Keep,     // the new link: a rollback to the version that ran keeps it active all the same
};

// Makes versions/<version> the active version: a new relative link written beside
// `current` and renamed over it, so `current` is always either the old link or the new one.
// The same call makes an earlier version active again (a rollback). Returns the name of the
// version that was active before; `tree.active_version` follows the switch. On any failure
// after the switch `current` is the previous link again, unless `if_unsaved` keeps a switch
// that only failed to sync (which is then no failure).
std::expected<std::string, std::string> activate(InstallTree& tree, std::string_view version,
                                                 IfUnsaved if_unsaved = IfUnsaved::PutBack,
                                                 const FileOps& ops = {});

// Once a new version is ready: removes every version folder but the one `current` leads to
// and those named in `keep` (the version before it, which a rollback goes back to, and the
// one still running). Only real folders directly in versions/ whose names are version folder
// names are removed (no hidden staging folder, no link, nothing a link leads to); nothing at
// all when `current` does not lead to a folder there. Returns the versions removed; the
// error names the first that could not be, after the others were tried.
std::expected<std::vector<std::string>, std::string> remove_old_versions(
    const InstallTree& tree, std::span<const std::string> keep);

}  // namespace zelko::update
