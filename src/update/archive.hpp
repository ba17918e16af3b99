#pragma once
// Installing a release archive (.tar.gz, bin/zelko-desktop at its top) as a new version
// folder of the user installation. The archive is outside input even once its signature
// verified, so every entry is checked before it is written and the folder only appears
// under its version's name once all of it is on disk.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "update/file_ops.hpp"
#include "update/install_tree.hpp"

namespace zelko::update {

// A release holds a few dozen files of some tens of MiB; the caps leave ample room.
inline constexpr std::size_t kMaxArchiveEntries = 10'000;
// The sum of the entries' sizes, and the unpacked archive stream itself (headers included).
inline constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t{1} << 30;
// Of an entry's path inside the archive, and of each of its components.
inline constexpr std::size_t kMaxArchivePathLength = 1024;
inline constexpr std::size_t kMaxArchiveNameLength = 255;

struct ArchiveLimits {
  std::size_t max_entries = kMaxArchiveEntries;
  std::uint64_t max_bytes = kMaxArchiveBytes;
  std::size_t max_path_length = kMaxArchivePathLength;
};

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
