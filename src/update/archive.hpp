#pragma once
// Installing a release archive (.tar.gz, bin/zelko-desktop at its top) as a new version
// folder of the user installation. The archive is outside input even once its signature
// verified, so every entry is checked before it is written and the folder only appears
// under its version's name once all of it is on disk.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "update/archive_policy.hpp"
#include "update/file_ops.hpp"
#include "update/install_tree.hpp"

namespace zelko::update {

// Extracts the archive into a new staging folder versions/.<version>.XXXXXX, syncs it and
// renames it to versions/<version>; a folder of that name already there is replaced, unless
// it is the running version. Refused, with the staging folder removed and nothing written
// anywhere else: absolute paths, ".." components, paths through a link of the archive,
// links whose target is absolute or leaves the folder, hard links, devices, FIFOs, sockets,
// setuid or setgid files (refused, not stripped), more entries or bytes than the limits,
// an entry given twice, and an archive without an executable regular file
// bin/zelko-desktop. Returns the new version folder.
std::expected<std::filesystem::path, std::string> install_archive(
    const InstallTree& tree, std::string_view version, const std::filesystem::path& archive,
    const ArchiveLimits& limits = {}, const FileOps& ops = {});
std::expected<std::filesystem::path, std::string> install_archive(
    const InstallTree& tree, std::string_view version, std::span<const std::byte> archive,
    const ArchiveLimits& limits = {}, const FileOps& ops = {});

}  // namespace zelko::update
