#include "update/archive_policy.hpp"

#include <deque>
#include <utility>

#include <sys/stat.h>

namespace zelko::update {
namespace {

// Link chains longer than this are taken for loops, as the kernel does (ELOOP).
constexpr int kMaxLinkHops = 40;
// Entry names from the archive are shown in texts cut to this length.
constexpr std::size_t kShownNameLength = 200;

using Path = std::vector<std::string>;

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

std::string byte_count(std::uint64_t bytes) {
  if (bytes % (std::uint64_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes % (std::uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % (std::uint64_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::unexpected<std::string> unsafe(std::string_view entry, std::string_view reason) {
  return std::unexpected("The release archive has an unsafe entry " + shown_entry_name(entry) +
                         ": " + std::string(reason));
}

}  // namespace

std::string shown_entry_name(std::string_view name) {
  std::string text;
  for (const char c : name.substr(0, kShownNameLength)) {
    const auto byte = static_cast<unsigned char>(c);
    text += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  if (name.size() > kShownNameLength) text += "...";
  return text;
}

std::unexpected<std::string> ArchivePolicy::too_large() const {
  return std::unexpected("The release archive unpacks to more than " +
                         byte_count(limits_.max_bytes));
}

std::expected<void, std::string> ArchivePolicy::next_entry(std::uint64_t stream_bytes) {
  if (++entries_ > limits_.max_entries) {
    return std::unexpected("The release archive has more than " +
                           std::to_string(limits_.max_entries) + " entries");
  }
  if (stream_bytes > limits_.max_bytes) return too_large();
  return {};
}

std::expected<AcceptedEntry, std::string> ArchivePolicy::accept(const EntryHeader& header) {
  const std::string_view name = header.name;
  auto path = entry_path(name);
  if (!path) return unsafe(name, path.error());
  if (header.hard_link) return unsafe(name, "a hard link");

  // Refused rather than stripped: a release never has them, so one that does is not ours.
  if ((header.mode & (S_ISUID | S_ISGID)) != 0) return unsafe(name, "a setuid or setgid file");
  EntryKind kind;
  switch (header.type) {
    case EntryType::File: kind = EntryKind::File; break;
    case EntryType::Folder: kind = EntryKind::Folder; break;
    case EntryType::Link: kind = EntryKind::Link; break;
    case EntryType::CharacterDevice:
    case EntryType::BlockDevice: return unsafe(name, "a device file");
    case EntryType::Fifo: return unsafe(name, "a FIFO");
    case EntryType::Socket: return unsafe(name, "a socket");
    default: return unsafe(name, "an entry of unknown type");
  }
  if (path->empty()) {
    // The folder itself ("./"): it exists already.
    if (kind != EntryKind::Folder) return unsafe(name, "the folder itself as a file or link");
    return AcceptedEntry{.path = {}, .kind = kind};
  }
  if (const auto refused = refuse(*path, kind)) return unsafe(name, *refused);
  std::string target;
  if (kind == EntryKind::Link) {
    target = header.link_target;
    if (target.size() > limits_.max_path_length) {
      return unsafe(name, "a link target longer than " + std::to_string(limits_.max_path_length) +
                              " characters");
    }
    if (const auto refused = refuse_link(*path, target)) return unsafe(name, *refused);
  }
  add(*path, kind, std::move(target));
  return AcceptedEntry{.path = joined(*path), .kind = kind};
}

std::expected<void, std::string> ArchivePolicy::add_file_size(std::uint64_t size) {
  declared_ += size;
  if (declared_ > limits_.max_bytes) return too_large();
  return {};
}

std::expected<void, std::string> ArchivePolicy::finish() const {
  for (const auto& [link, target] : links_) {
    if (const auto refused = refuse_link(names_of(link), target)) return unsafe(link, *refused);
  }
  return {};
}

// The components of a path from the archive: "." and empty ones dropped (tar writes
// "./bin/x" and "bin/"), ".." and absolute paths refused rather than normalised.
std::expected<Path, std::string> ArchivePolicy::entry_path(std::string_view text) const {
  if (text.size() > limits_.max_path_length) {
    return std::unexpected("a path longer than " + std::to_string(limits_.max_path_length) +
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

// Why `path` cannot be written, or nothing. Folders on the way are made as needed.
std::optional<std::string> ArchivePolicy::refuse(const Path& path, EntryKind kind) const {
  for (std::size_t length = 1; length <= path.size(); ++length) {
    const std::string prefix = joined(Path(path.begin(), path.begin() + length));
    const auto found = kinds_.find(prefix);
    if (found == kinds_.end()) continue;
    if (length == path.size()) {
      if (found->second == EntryKind::Folder && kind == EntryKind::Folder) return std::nullopt;
      return "given twice";
    }
    // The earlier entry's name is the archive's too, so it is shown the same way.
    if (found->second == EntryKind::Link) return "a path through the link " + shown_entry_name(prefix);
    if (found->second == EntryKind::File) return "a path below the file " + shown_entry_name(prefix);
  }
  return std::nullopt;
}

void ArchivePolicy::add(const Path& path, EntryKind kind, std::string target) {
  for (std::size_t length = 1; length < path.size(); ++length) {
    kinds_.emplace(joined(Path(path.begin(), path.begin() + length)), EntryKind::Folder);
  }
  kinds_[joined(path)] = kind;
  if (kind == EntryKind::Link) links_[joined(path)] = std::move(target);
}

// Whether the link at `path` leads to a place inside the folder, following the links
// written so far the way the kernel would. Dangling is allowed; leaving is not, even
// through a name that does not exist yet.
std::optional<std::string> ArchivePolicy::refuse_link(const Path& path,
                                                      std::string_view target) const {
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
    const auto link = links_.find(joined(at));
    if (link == links_.end()) continue;
    if (++hops > kMaxLinkHops) return "a link that loops";
    if (link->second.starts_with('/')) return "a link that leads outside the folder";
    at.pop_back();
    push_front(link->second);
  }
  return std::nullopt;
}

}  // namespace zelko::update
