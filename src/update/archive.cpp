/*
 * Unpacks a gzip-compressed tar archive into a new folder beside the installed versions and
 * renames it to the version's name once its contents are synced. Both install_archive overloads
 * hand install a function that opens their source on a libarchive reader. extract asks
 * ArchivePolicy about an entry before writing it, then checks the links again and looks for the
 * program on disk. Staging objects own the temporary folders, so an early return removes them. The
 * order of extract, sync, rename and sync of the parent folder must be kept for the result to
 * survive a crash.
 */
#include "update/archive.hpp"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "update/archive_policy.hpp"

namespace zelko::update {
namespace {

namespace fs = std::filesystem;

// Takes the error as a value, so that callers can save errno before a later call changes it.
std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Syncs every file and folder below `folder`, and the folder itself, so the rename that
// publishes it cannot outlive its contents in a crash.
std::expected<void, std::string> sync_tree(const fs::path& folder, const FileOps& ops) {
  const auto sync = [&ops](const fs::path& path, int flags) -> std::expected<void, std::string> {
    // O_NOFOLLOW makes open fail if the last name of the path is a link; a read-only descriptor is
    // enough for fsync.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | flags);
    if (fd < 0 || ops.fsync(fd) != 0) {
      // Saved first, because close and the building of the text may change errno.
      const int error = errno;
      if (fd >= 0) close(fd);
      return std::unexpected("The new version could not be saved: " + path.string() + ": " +
                             errno_text(error));
    }
    close(fd);
    return {};
  };
  std::error_code ec;
  // The error_code overloads report through ec instead of throwing. A failed step ends the loop as
  // well, so ec is looked at again after it.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // symlink_status does not follow links, so a link matches neither case below; its name is
    // saved with the folder that holds it.
    const auto type = it->symlink_status(ec).type();
    if (ec) break;
    if (type == fs::file_type::regular) {
      if (auto done = sync(it->path(), 0); !done) return done;
    } else if (type == fs::file_type::directory) {
      if (auto done = sync(it->path(), O_DIRECTORY); !done) return done;
    }
  }
  if (ec) {
    return std::unexpected("The new version could not be saved: " + folder.string() + ": " +
                           ec.message());
  }
  // The iterator yields what is below the folder but not the folder itself.
  return sync(folder, O_DIRECTORY);
}

// Removes the staging folder unless it was published.
class Staging {
 public:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  // An empty path means there is nothing left to remove. With the error_code overload a failed
  // removal is ignored rather than thrown out of the destructor.
  ~Staging() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Two owners of one path could remove a folder that the other has already marked as published.
  // There is no move either, which is why install builds its optional one with emplace.
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  const fs::path& path() const { return path_; }
  void published() { path_.clear(); }

 private:
  fs::path path_;
};

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
// Freeing closes a writer that is still open but drops the result, so extract calls
// archive_write_close itself before it can succeed.
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string read_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return "The release archive could not be read: " + std::string(text ? text : "unknown error");
}

EntryType entry_type(mode_t filetype) {
  switch (filetype) {
    case AE_IFREG: return EntryType::File;
    case AE_IFDIR: return EntryType::Folder;
    case AE_IFLNK: return EntryType::Link;
    case AE_IFCHR: return EntryType::CharacterDevice;
    case AE_IFBLK: return EntryType::BlockDevice;
    case AE_IFIFO: return EntryType::Fifo;
    case AE_IFSOCK: return EntryType::Socket;
    // ArchivePolicy refuses Unknown, so a type not listed here ends the installation.
    default: return EntryType::Unknown;
  }
}

// Needs a reader that is already open and a staging folder that exists. On failure it leaves
// behind what it has written; the caller's Staging removes that.
std::expected<void, std::string> extract(archive* reader, const fs::path& staging,
                                         const ArchiveLimits& limits) {
  std::unique_ptr<archive, WriteFree> disk(archive_write_disk_new());
  if (!disk) return std::unexpected("The release archive could not be extracted: out of memory");
  // NOTE: ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS cannot be used: the writer has no base
  // folder but the process's working directory, which worker threads must not change, so
  // every path it gets is the staging folder's absolute path joined to an entry path
  // the policy accepted. Without ARCHIVE_EXTRACT_PERM, OWNER, XATTR, ACL and FFLAGS it keeps no
  // owner, set-id bit, capability or attribute from the archive.
  archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                 ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                 ARCHIVE_EXTRACT_NO_OVERWRITE);
  // One policy serves the whole archive, since its counts and its record of accepted paths build
  // up from entry to entry.
  ArchivePolicy policy(limits);
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) break;
    // Warnings fail too: ARCHIVE_WARN is not ARCHIVE_OK, so a header that was read only in part is
    // not used.
    if (status != ARCHIVE_OK) return std::unexpected(read_error(reader));
    // Filter 0 is the decompressed end of the stream, so this counts unpacked bytes, headers
    // included, and not the compressed size.
    if (auto counted = policy.next_entry(static_cast<std::uint64_t>(archive_filter_bytes(reader, 0)));
        !counted) {
      return std::unexpected(counted.error());
    }

    const char* name_text = archive_entry_pathname(entry);
    if (name_text == nullptr) return std::unexpected("The release archive has an entry without a readable name");
    // A copy, because archive_entry_set_pathname below replaces the entry's own text while the
    // error messages still need the name from the archive.
    const std::string name = name_text;
    const mode_t mode = archive_entry_mode(entry);
    const char* target_text = archive_entry_symlink(entry);
    auto accepted = policy.accept({
        .name = name,
        .type = entry_type(archive_entry_filetype(entry)),
        .mode = static_cast<std::uint32_t>(mode),
        .hard_link = archive_entry_hardlink(entry) != nullptr,
        .link_target = target_text ? std::string_view(target_text) : std::string_view(),
    });
    if (!accepted) return std::unexpected(accepted.error());
    // The archive's entry for its top folder, such as "./", has an empty path here; the staging
    // folder already stands for it.
    if (accepted->path.empty()) continue;
    const EntryKind kind = accepted->kind;
    if (kind == EntryKind::File) {
      const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
      // Checked before the cast: -1 would become the largest 64-bit value, and adding that to a
      // sum of 10 would wrap it round to 9.
      if (size < 0) return std::unexpected(read_error(reader));
      if (auto counted = policy.add_file_size(static_cast<std::uint64_t>(size)); !counted) {
        return std::unexpected(counted.error());
      }
    }

    // What is written is exactly the path checked, below the staging folder. The owner
    // keeps full rights, so a version can always be removed again.
    const fs::path destination = staging / accepted->path;
    archive_entry_set_pathname(entry, destination.c_str());
    // The mask drops the sticky bit, and the owner bits are added: a file of mode 0444 is
    // requested as 0644, a folder of 0555 as 0755.
    archive_entry_set_perm(entry, (mode & 0777) | (kind == EntryKind::Folder ? 0700 : 0600));
    if (archive_write_header(disk.get(), entry) != ARCHIVE_OK) {
      const char* text = archive_error_string(disk.get());
      return std::unexpected("The release archive entry " + shown_entry_name(name) +
                             " could not be extracted: " + (text ? text : "unknown error"));
    }
    // Folders and links are complete with their header; files alone have data to copy.
    if (kind == EntryKind::File) {
      // The reader stops at the declared size, which was counted above.
      for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int read = archive_read_data_block(reader, &block, &size, &offset);
        if (read == ARCHIVE_EOF) break;
        if (read != ARCHIVE_OK) return std::unexpected(read_error(reader));
        // The offset is passed on because the blocks of a sparse file may have gaps between them.
        if (archive_write_data_block(disk.get(), block, size, offset) != ARCHIVE_OK) {
          const char* text = archive_error_string(disk.get());
          return std::unexpected("The release archive entry " + shown_entry_name(name) +
                                 " could not be extracted: " + (text ? text : "unknown error"));
        }
      }
    }
    if (archive_write_finish_entry(disk.get()) != ARCHIVE_OK) {
      const char* text = archive_error_string(disk.get());
      return std::unexpected("The release archive entry " + shown_entry_name(name) +
                             " could not be extracted: " + (text ? text : "unknown error"));
    }
  }
  // Closing applies the folder permissions the writer has put off until now, so it must come
  // before the check on disk below and the sync in install.
  if (archive_write_close(disk.get()) != ARCHIVE_OK) {
    const char* text = archive_error_string(disk.get());
    return std::unexpected("The release archive could not be extracted: " +
                           std::string(text ? text : "unknown error"));
  }

  // Has to wait for the last entry. A link l to "d/../x" is accepted while d is unknown, as it
  // ends at x. If d then comes as a link to ".", the ".." climbs out of the folder, and this
  // second check refuses l.
  if (auto checked = policy.finish(); !checked) return std::unexpected(checked.error());

  // The folder must hold the program, as a file of its own (not a link that could lead
  // elsewhere), checked on disk.
  struct stat bin {};
  struct stat program {};
  // lstat does not follow the last name of a path, but it does follow those before it, so bin must
  // be shown to be a real folder before the program is looked up through it.
  if (lstat((staging / "bin").c_str(), &bin) != 0 || !S_ISDIR(bin.st_mode) ||
      lstat((staging / "bin" / "zelko-desktop").c_str(), &program) != 0 ||
      !S_ISREG(program.st_mode) || (program.st_mode & S_IXUSR) == 0) {
    return std::unexpected("The release archive has no executable file bin/zelko-desktop");
  }
  return {};
}

std::expected<fs::path, std::string> install(const InstallTree& tree, std::string_view version,
                                             const std::function<int(archive*)>& open_archive,
                                             const ArchiveLimits& limits, const FileOps& ops) {
  // Comes before any path is built, because the version becomes part of folder names below.
  if (!is_version_folder_name(version)) {
    return std::unexpected("\"" + shown_entry_name(version) + "\" is not a version folder name");
  }
  if (tree.versions.empty() || tree.running_version.empty()) {
    return std::unexpected("Updates install only into a user installation (see install.sh)");
  }
  const fs::path target = tree.versions / std::string(version);
  struct stat existing {};
  struct stat running {};
  const bool exists = lstat(target.c_str(), &existing) == 0;
  // Device and inode are compared rather than paths, so a different spelling of the running
  // folder, or a link to it in running_version, is still recognised.
  if (exists && stat(tree.running_version.c_str(), &running) == 0 &&
      existing.st_dev == running.st_dev && existing.st_ino == running.st_ino) {
    return std::unexpected("Version " + std::string(version) +
                           " is the one running; it cannot be installed over itself");
  }

  // Made inside the versions folder, so that the later rename stays within one folder. mkdtemp
  // overwrites the six X in place: version 1.2.3 might give ".1.2.3.aB3xYz".
  std::string name = (tree.versions / ("." + std::string(version) + ".XXXXXX")).string();
  if (mkdtemp(name.data()) == nullptr) {
    return std::unexpected("The new version's folder could not be made in " +
                           tree.versions.string() + ": " + errno_text(errno));
  }
  // From here on a return removes the folder, until published() is called.
  Staging staging{fs::path(name)};
  // mkdtemp makes it private; a version folder is readable like install.sh makes it.
  if (chmod(staging.path().c_str(), 0755) != 0) {
    return std::unexpected("The new version's folder could not be made in " +
                           tree.versions.string() + ": " + errno_text(errno));
  }

  std::unique_ptr<archive, ReadFree> reader(archive_read_new());
  if (!reader) return std::unexpected("The release archive could not be read: out of memory");
  // Just gzip and tar are enabled, and this must happen before open_archive, which starts the
  // detection of the format.
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (open_archive(reader.get()) != ARCHIVE_OK) return std::unexpected(read_error(reader.get()));
  if (auto extracted = extract(reader.get(), staging.path(), limits); !extracted) {
    return std::unexpected(extracted.error());
  }
  if (auto synced = sync_tree(staging.path(), ops); !synced) return std::unexpected(synced.error());

  // A folder of this version from an earlier attempt is set aside, replaced, then removed;
  // put back if the new one cannot take its place.
  std::optional<Staging> set_aside;
  // Declared outside the block because the rename back needs it. The old folder goes to a place
  // like .old.aB3xYz/1.2.3, and set_aside removes it when install returns.
  fs::path old_place;
  if (exists) {
    std::string aside = (tree.versions / ".old.XXXXXX").string();
    if (mkdtemp(aside.data()) == nullptr) {
      return std::unexpected("The new version's folder could not be made in " +
                             tree.versions.string() + ": " + errno_text(errno));
    }
    set_aside.emplace(fs::path(aside));
    old_place = set_aside->path() / std::string(version);
    // If this fails the old folder is still at its place, and the folder set_aside removes is
    // empty.
    if (ops.renameat(AT_FDCWD, target.c_str(), AT_FDCWD, old_place.c_str()) != 0) {
      return std::unexpected("The folder " + target.string() +
                             " could not be replaced: " + errno_text(errno));
    }
  }
  if (ops.renameat(AT_FDCWD, staging.path().c_str(), AT_FDCWD, target.c_str()) != 0) {
    // Kept for the message, since the rename back may overwrite errno.
    const int error = errno;
    // Should even that fail, the old folder stays where it was set aside.
    if (exists && ops.renameat(AT_FDCWD, old_place.c_str(), AT_FDCWD, target.c_str()) != 0)
      set_aside->published();
    return std::unexpected("The new version could not be moved to " + target.string() + ": " +
                           errno_text(error));
  }
  // The folder now belongs to the target name. A failed sync below still returns an error, but the
  // new version stays in place.
  staging.published();
  // The rename changed the versions folder, so that folder needs its own fsync for the new name to
  // last.
  const int versions = open(tree.versions.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = versions >= 0 && ops.fsync(versions) == 0;
  // Read before close can change it; it has a meaning only if synced is false.
  const int error = errno;
  if (versions >= 0) close(versions);
  if (!synced) {
    return std::unexpected("The new version could not be saved: " + tree.versions.string() +
                           ": " + errno_text(error));
  }
  return target;
}

}  // namespace

std::expected<fs::path, std::string> install_archive(const InstallTree& tree,
                                                     std::string_view version,
                                                     const fs::path& archive_file,
                                                     const ArchiveLimits& limits,
                                                     const FileOps& ops) {
  return install(
      tree, version,
      [&archive_file](archive* reader) {
        // The file is read in blocks of 64 * 1024 = 65536 bytes.
        return archive_read_open_filename(reader, archive_file.c_str(), 64 * 1024);
      },
      limits, ops);
}

std::expected<fs::path, std::string> install_archive(const InstallTree& tree,
                                                     std::string_view version,
                                                     std::span<const std::byte> bytes,
                                                     const ArchiveLimits& limits,
                                                     const FileOps& ops) {
  return install(
      tree, version,
      [bytes](archive* reader) {
        // libarchive reads straight from the caller's memory without copying it. The bytes must
        // stay valid until install returns, by which time the reader is freed.
        return archive_read_open_memory(reader, bytes.data(), bytes.size());
      },
      limits, ops);
}

}  // namespace zelko::update
