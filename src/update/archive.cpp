#include "update/archive.hpp"

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelko::update {
namespace {

namespace fs = std::filesystem;

// Link chains longer than this are taken for loops, as the kernel does (ELOOP).
constexpr int kMaxLinkHops = 40;
// Entry names from the archive are shown in texts cut to this length.
constexpr std::size_t kShownNameLength = 200;

using Path = std::vector<std::string>;  // an entry's path, component by component

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The names of a relative path, "." and empty ones dropped.
Path names_of(std::string_view text) {
  Path names;
  while (!text.empty()) {
    const auto slash = text.find('/');
    const std::string_view name = text.substr(0, slash);
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    if (!name.empty() && name != ".") names.emplace_back(name);
  }
  return names;
}

std::string joined(const Path& path) {
  std::string text;
  for (const auto& name : path) text += (text.empty() ? "" : "/") + name;
  return text;
}

// A name from the archive as a text may show it: no control characters, not too long.
std::string shown(std::string_view name) {
  std::string text;
  for (const char c : name.substr(0, kShownNameLength)) {
    const auto byte = static_cast<unsigned char>(c);
    text += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  if (name.size() > kShownNameLength) text += "...";
  return text;
}

std::string byte_count(std::uint64_t bytes) {
  if (bytes % (std::uint64_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes % (std::uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % (std::uint64_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::unexpected<std::string> unsafe(std::string_view entry, std::string_view reason) {
  return std::unexpected("The release archive has an unsafe entry " + shown(entry) + ": " +
                         std::string(reason));
}

// The components of a path from the archive: "." and empty ones dropped (tar writes
// "./bin/x" and "bin/"), ".." and absolute paths refused rather than normalised.
std::expected<Path, std::string> entry_path(std::string_view text, const ArchiveLimits& limits) {
  if (text.size() > limits.max_path_length) {
    return std::unexpected("a path longer than " + std::to_string(limits.max_path_length) +
                           " characters");
  }
  if (text.starts_with('/')) return std::unexpected("an absolute path");
  Path path = names_of(text);
  for (const auto& name : path) {
    if (name == "..") return std::unexpected("a path outside the folder");
    if (name.size() > kMaxArchiveNameLength) {
      return std::unexpected("a name longer than " + std::to_string(kMaxArchiveNameLength) +
                             " characters");
    }
  }
  return path;
}

enum class Kind { Folder, File, Link };

// What the staging folder holds, by path: it is new, so this is all of it. Paths and link
// targets are checked against it.
struct Written {
  std::map<std::string, Kind> kinds;
  std::map<std::string, std::string> links;  // path -> target

  // Why `path` cannot be written, or nothing. Folders on the way are made as needed.
  std::optional<std::string> refuse(const Path& path, Kind kind) const {
    for (std::size_t length = 1; length <= path.size(); ++length) {
      const std::string prefix = joined(Path(path.begin(), path.begin() + length));
      const auto found = kinds.find(prefix);
      if (found == kinds.end()) continue;
      if (length == path.size()) {
        if (found->second == Kind::Folder && kind == Kind::Folder) return std::nullopt;
        return "given twice";
      }
      if (found->second == Kind::Link) return "a path through the link " + prefix;
      if (found->second == Kind::File) return "a path below the file " + prefix;
    }
    return std::nullopt;
  }

  void add(const Path& path, Kind kind, std::string target = {}) {
    for (std::size_t length = 1; length < path.size(); ++length) {
      kinds.emplace(joined(Path(path.begin(), path.begin() + length)), Kind::Folder);
    }
    kinds[joined(path)] = kind;
    if (kind == Kind::Link) links[joined(path)] = std::move(target);
  }

  // Whether the link at `path` leads to a place inside the folder, following the links
  // written so far the way the kernel would. Dangling is allowed; leaving is not, even
  // through a name that does not exist yet.
  std::optional<std::string> refuse_link(const Path& path, std::string_view target) const {
    if (target.empty()) return "a link without a target";
    if (target.starts_with('/')) return "a link to an absolute path";
    Path at(path.begin(), path.end() - 1);
    std::deque<std::string> todo;
    const auto push_front = [&todo](std::string_view text) {
      const Path names = names_of(text);
      todo.insert(todo.begin(), names.begin(), names.end());
    };
    push_front(target);
    int hops = 0;
    while (!todo.empty()) {
      std::string name = std::move(todo.front());
      todo.pop_front();
      if (name == "..") {
        if (at.empty()) return "a link that leads outside the folder";
        at.pop_back();
        continue;
      }
      at.push_back(std::move(name));
      const auto link = links.find(joined(at));
      if (link == links.end()) continue;
      if (++hops > kMaxLinkHops) return "a link that loops";
      if (link->second.starts_with('/')) return "a link that leads outside the folder";
      at.pop_back();
      push_front(link->second);
    }
    return std::nullopt;
  }
};

// Syncs every file and folder below `folder`, and the folder itself, so the rename that
// publishes it cannot outlive its contents in a crash.
std::expected<void, std::string> sync_tree(const fs::path& folder, const FileOps& ops) {
  const auto sync = [&ops](const fs::path& path, int flags) -> std::expected<void, std::string> {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | flags);
    if (fd < 0 || ops.fsync(fd) != 0) {
      const int error = errno;
      if (fd >= 0) close(fd);
      return std::unexpected("The new version could not be saved: " + path.string() + ": " +
                             errno_text(error));
    }
    close(fd);
    return {};
  };
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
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
  return sync(folder, O_DIRECTORY);
}

// Removes the staging folder unless it was published.
class Staging {
 public:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  ~Staging() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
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
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string read_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return "The release archive could not be read: " + std::string(text ? text : "unknown error");
}

std::expected<void, std::string> extract(archive* reader, const fs::path& staging,
                                         const ArchiveLimits& limits) {
  std::unique_ptr<archive, WriteFree> disk(archive_write_disk_new());
  if (!disk) return std::unexpected("The release archive could not be extracted: out of memory");
  // NOTE: ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS cannot be used: the writer has no base
  // folder but the process's working directory, which worker threads must not change, so
  // every path it gets is the staging folder's absolute path joined to an entry path
  // checked above. Without ARCHIVE_EXTRACT_PERM, OWNER, XATTR, ACL and FFLAGS it keeps no
  // owner, set-id bit, capability or attribute from the archive.
  archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                 ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                 ARCHIVE_EXTRACT_NO_OVERWRITE);
  const auto too_large = [&limits] {
    return std::unexpected("The release archive unpacks to more than " +
                           byte_count(limits.max_bytes));
  };

  Written written;
  std::size_t entries = 0;
  std::uint64_t declared = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return std::unexpected(read_error(reader));
    if (++entries > limits.max_entries) {
      return std::unexpected("The release archive has more than " +
                             std::to_string(limits.max_entries) + " entries");
    }
    if (static_cast<std::uint64_t>(archive_filter_bytes(reader, 0)) > limits.max_bytes) {
      return too_large();
    }

    const char* name_text = archive_entry_pathname(entry);
    if (name_text == nullptr) return std::unexpected("The release archive has an entry without a readable name");
    const std::string name = name_text;
    auto path = entry_path(name, limits);
    if (!path) return unsafe(name, path.error());
    if (archive_entry_hardlink(entry) != nullptr) return unsafe(name, "a hard link");

    const mode_t mode = archive_entry_mode(entry);
    // Refused rather than stripped: a release never has them, so one that does is not ours.
    if ((mode & (S_ISUID | S_ISGID)) != 0) return unsafe(name, "a setuid or setgid file");
    Kind kind;
    switch (archive_entry_filetype(entry)) {
      case AE_IFREG: kind = Kind::File; break;
      case AE_IFDIR: kind = Kind::Folder; break;
      case AE_IFLNK: kind = Kind::Link; break;
      case AE_IFCHR:
      case AE_IFBLK: return unsafe(name, "a device file");
      case AE_IFIFO: return unsafe(name, "a FIFO");
      case AE_IFSOCK: return unsafe(name, "a socket");
      default: return unsafe(name, "an entry of unknown type");
    }
    if (path->empty()) {
      // The folder itself ("./"): it exists already.
      if (kind != Kind::Folder) return unsafe(name, "the folder itself as a file or link");
      continue;
    }
    if (const auto refused = written.refuse(*path, kind)) return unsafe(name, *refused);
    std::string target;
    if (kind == Kind::Link) {
      const char* target_text = archive_entry_symlink(entry);
      target = target_text ? target_text : "";
      if (target.size() > limits.max_path_length) {
        return unsafe(name, "a link target longer than " + std::to_string(limits.max_path_length) +
                                " characters");
      }
      if (const auto refused = written.refuse_link(*path, target)) return unsafe(name, *refused);
    }
    if (kind == Kind::File) {
      const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
      if (size < 0) return std::unexpected(read_error(reader));
      declared += static_cast<std::uint64_t>(size);
      if (declared > limits.max_bytes) return too_large();
    }

    // What is written is exactly the path checked, below the staging folder. The owner
    // keeps full rights, so a version can always be removed again.
    const fs::path destination = staging / joined(*path);
    archive_entry_set_pathname(entry, destination.c_str());
    archive_entry_set_perm(entry, (mode & 0777) | (kind == Kind::Folder ? 0700 : 0600));
    if (archive_write_header(disk.get(), entry) != ARCHIVE_OK) {
      const char* text = archive_error_string(disk.get());
      return std::unexpected("The release archive entry " + shown(name) +
                             " could not be extracted: " + (text ? text : "unknown error"));
    }
    written.add(*path, kind, std::move(target));
    if (kind == Kind::File) {
      // The reader stops at the declared size, which was counted above.
      for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int read = archive_read_data_block(reader, &block, &size, &offset);
        if (read == ARCHIVE_EOF) break;
        if (read != ARCHIVE_OK) return std::unexpected(read_error(reader));
        if (archive_write_data_block(disk.get(), block, size, offset) != ARCHIVE_OK) {
          const char* text = archive_error_string(disk.get());
          return std::unexpected("The release archive entry " + shown(name) +
                                 " could not be extracted: " + (text ? text : "unknown error"));
        }
      }
    }
    if (archive_write_finish_entry(disk.get()) != ARCHIVE_OK) {
      const char* text = archive_error_string(disk.get());
      return std::unexpected("The release archive entry " + shown(name) +
                             " could not be extracted: " + (text ? text : "unknown error"));
    }
  }
  if (archive_write_close(disk.get()) != ARCHIVE_OK) {
    const char* text = archive_error_string(disk.get());
    return std::unexpected("The release archive could not be extracted: " +
                           std::string(text ? text : "unknown error"));
  }

  // A link checked when it was written can be redirected by a later one (a folder on its
  // way replaced by a link), so every link is checked again against the whole folder.
  for (const auto& [link, target] : written.links) {
    if (const auto refused = written.refuse_link(names_of(link), target)) {
      return unsafe(link, *refused);
    }
  }

  // The folder must hold the program, as a file of its own (not a link that could lead
  // elsewhere), checked on disk.
  struct stat bin {};
  struct stat program {};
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
  if (!is_version_folder_name(version)) {
    return std::unexpected("\"" + shown(version) + "\" is not a version folder name");
  }
  if (tree.versions.empty() || tree.running_version.empty()) {
    return std::unexpected("Updates install only into a user installation (see install.sh)");
  }
  const fs::path target = tree.versions / std::string(version);
  struct stat existing {};
  struct stat running {};
  const bool exists = lstat(target.c_str(), &existing) == 0;
  if (exists && stat(tree.running_version.c_str(), &running) == 0 &&
      existing.st_dev == running.st_dev && existing.st_ino == running.st_ino) {
    return std::unexpected("Version " + std::string(version) +
                           " is the one running; it cannot be installed over itself");
  }

  std::string name = (tree.versions / ("." + std::string(version) + ".XXXXXX")).string();
  if (mkdtemp(name.data()) == nullptr) {
    return std::unexpected("The new version's folder could not be made in " +
                           tree.versions.string() + ": " + errno_text(errno));
  }
  Staging staging{fs::path(name)};
  // mkdtemp makes it private; a version folder is readable like install.sh makes it.
  if (chmod(staging.path().c_str(), 0755) != 0) {
    return std::unexpected("The new version's folder could not be made in " +
                           tree.versions.string() + ": " + errno_text(errno));
  }

  std::unique_ptr<archive, ReadFree> reader(archive_read_new());
  if (!reader) return std::unexpected("The release archive could not be read: out of memory");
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
  fs::path old_place;
  if (exists) {
    std::string aside = (tree.versions / ".old.XXXXXX").string();
    if (mkdtemp(aside.data()) == nullptr) {
      return std::unexpected("The new version's folder could not be made in " +
                             tree.versions.string() + ": " + errno_text(errno));
    }
    set_aside.emplace(fs::path(aside));
    old_place = set_aside->path() / std::string(version);
    if (ops.renameat(AT_FDCWD, target.c_str(), AT_FDCWD, old_place.c_str()) != 0) {
      return std::unexpected("The folder " + target.string() +
                             " could not be replaced: " + errno_text(errno));
    }
  }
  if (ops.renameat(AT_FDCWD, staging.path().c_str(), AT_FDCWD, target.c_str()) != 0) {
    const int error = errno;
    // Should even that fail, the old folder stays where it was set aside.
    if (exists && ops.renameat(AT_FDCWD, old_place.c_str(), AT_FDCWD, target.c_str()) != 0)
      set_aside->published();
    return std::unexpected("The new version could not be moved to " + target.string() + ": " +
                           errno_text(error));
  }
  staging.published();
  const int versions = open(tree.versions.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = versions >= 0 && ops.fsync(versions) == 0;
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
        return archive_read_open_memory(reader, bytes.data(), bytes.size());
      },
      limits, ops);
}

}  // namespace zelko::update
