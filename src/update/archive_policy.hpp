#pragma once
// Which entries of a release archive are written: their paths, types, links and sizes, judged
// one header at a time against what the archive put in the folder before them. Knows nothing
// of the archive format or the disk, so every rule can be tried on its own.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// An entry's type as the archive declares it.
enum class EntryType { File, Folder, Link, CharacterDevice, BlockDevice, Fifo, Socket, Unknown };

// What is written of an entry that is accepted.
enum class EntryKind { Folder, File, Link };

struct EntryHeader {
  std::string_view name;
  EntryType type = EntryType::Unknown;
  std::uint32_t mode = 0;  // permission, sticky and set-id bits
  bool hard_link = false;
  std::string_view link_target;  // of a Link
};

struct AcceptedEntry {
  // Relative to the folder, '/'-separated, "." and empty names dropped; empty for the
  // folder itself, which exists already and is not written.
  std::string path;
  EntryKind kind;
};

// A name from the archive as a text may show it: no control characters, not too long.
std::string shown_entry_name(std::string_view name);

// The judge of one archive's entries, in the order they come. Every refusal is the text
// the install fails with.
class ArchivePolicy {
 public:
  explicit ArchivePolicy(const ArchiveLimits& limits) : limits_(limits) {}

  // Before each header is read further: one entry more, with the archive stream read so far
  // (`stream_bytes`), is within the limits.
  std::expected<void, std::string> next_entry(std::uint64_t stream_bytes);
  // The entry's path, type and link, against the rules and everything accepted before it;
  // an accepted entry counts as written.
  std::expected<AcceptedEntry, std::string> accept(const EntryHeader& header);
  // A file's declared size, added to those before it.
  std::expected<void, std::string> add_file_size(std::uint64_t size);
  // Once every entry is written: a link checked when it was written can be redirected by a
  // later one (a folder on its way replaced by a link), so each is checked again.
  std::expected<void, std::string> finish() const;

 private:
  using Path = std::vector<std::string>;  // component by component

  std::unexpected<std::string> too_large() const;

  std::expected<Path, std::string> entry_path(std::string_view text) const;
  std::optional<std::string> refuse(const Path& path, EntryKind kind) const;
  std::optional<std::string> refuse_link(const Path& path, std::string_view target) const;
  void add(const Path& path, EntryKind kind, std::string target);

  ArchiveLimits limits_;
  std::size_t entries_ = 0;
  std::uint64_t declared_ = 0;
  // What the folder holds, by path: it is new, so this is all of it.
  std::map<std::string, EntryKind> kinds_;
  std::map<std::string, std::string> links_;  // path -> target
};

}  // namespace zelko::update
