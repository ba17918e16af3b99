#pragma once
// The updater of a user installation: reads the update service's manifest, offers only a
// strictly newer version, downloads its archive while checking the minisign signature, and
// only then unpacks it as a new version folder and makes that folder the active one.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/download.hpp"
#include "update/file_ops.hpp"
#include "update/updater.hpp"

namespace zelko::update {

struct UpdaterContext {
  std::unique_ptr<platform::Downloader> downloader;
  std::filesystem::path executable;  // the running program's real path
  std::filesystem::path data_home;   // $XDG_DATA_HOME or ~/.local/share
  std::string bundle_id;
  FileOps file_ops = {};  // a test's seam
};

// Fails when the public key or the running version cannot be read.
std::expected<std::unique_ptr<Updater>, std::string> make_release_updater(
    const UpdaterSettings& settings, std::string_view current_version,
    UpdaterContext context);

}  // namespace zelko::update
