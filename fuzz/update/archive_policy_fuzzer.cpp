// libFuzzer target for the release archive's entry policy. The input is three bytes of limits,
// then one entry per line: a type letter (f d l c b p s, anything else unknown), a flags byte
// (bit 0 a hard link, bit 1 setuid, bit 2 setgid, the rest the size in KiB) and the name,
// with a link's target after a '>'. Beyond "no crash" it checks what extraction relies on:
// an accepted path is relative, without "." or ".." or empty names and within the caps; no
// accepted entry is given twice (folders aside) or lies below an accepted file or link; the
// counts and sizes stay within the limits; when the archive is accepted as a whole, no link
// leads out of the folder however the accepted links are followed; and a refusal shows no
// control character. Names and targets are exact-size heap copies, so ASan catches
// over-reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "update/archive_policy.hpp"

namespace {

namespace update = zelko::update;

void check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at <= path.size()) {
    const auto slash = path.find('/', at);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    names.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

std::string join(const std::vector<std::string>& names, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += (i ? "/" : "") + names[i];
  return text;
}

update::EntryType type_of(char letter) {
  switch (letter) {
    case 'f': return update::EntryType::File;
    case 'd': return update::EntryType::Folder;
    case 'l': return update::EntryType::Link;
    case 'c': return update::EntryType::CharacterDevice;
    case 'b': return update::EntryType::BlockDevice;
    case 'p': return update::EntryType::Fifo;
    case 's': return update::EntryType::Socket;
    default: return update::EntryType::Unknown;
  }
}

// Whether following `target` from the folder holding `link`, through the accepted links,
// ever goes above the top. Chains longer than the kernel follows make no claim.
bool leaves(const std::map<std::string, std::string>& links, const std::string& link,
            const std::string& target) {
  std::vector<std::string> at = split(link);
  at.pop_back();
  std::vector<std::string> todo;  // back is next
  const auto push = [&todo](const std::string& text) {
    auto names = split(text);
    for (auto it = names.rbegin(); it != names.rend(); ++it) todo.push_back(*it);
  };
  if (target.starts_with('/')) return true;
  push(target);
  for (int hops = 0; !todo.empty();) {
    const std::string name = todo.back();
    todo.pop_back();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (at.empty()) return true;
      at.pop_back();
      continue;
    }
    at.push_back(name);
    const auto found = links.find(join(at, at.size()));
    if (found == links.end()) continue;
    if (++hops > 40) return false;
    if (found->second.starts_with('/')) return true;
    at.pop_back();
    push(found->second);
  }
  return false;
}

void check_shown(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    check(byte >= 0x20 && byte != 0x7f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const update::ArchiveLimits limits{.max_entries = 1 + data[0] % 64u,
                                     .max_bytes = std::uint64_t{data[1]} * 1024 + 1000,
                                     .max_path_length = 4 + data[2] % 96u};
  const std::string_view input(reinterpret_cast<const char*>(data) + 3, size - 3);

  update::ArchivePolicy policy(limits);
  std::map<std::string, update::EntryKind> accepted;
  std::map<std::string, std::string> links;
  std::size_t entries = 0;
  std::uint64_t bytes = 0;
  bool refused = false;
  std::size_t at = 0;
  while (at < input.size() && !refused) {
    const auto end = std::min(input.find('\n', at), input.size());
    const std::string_view line = input.substr(at, end - at);
    at = end + 1;
    if (line.size() < 2) continue;
    const auto flags = static_cast<std::uint8_t>(line[1]);
    const std::string_view rest = line.substr(2);
    const auto arrow = rest.find('>');
    const std::string_view name_part = rest.substr(0, arrow);
    const std::string_view target_part =
        arrow == std::string_view::npos ? std::string_view() : rest.substr(arrow + 1);
    auto name = std::make_unique<char[]>(name_part.size());
    if (!name_part.empty()) std::memcpy(name.get(), name_part.data(), name_part.size());
    auto target = std::make_unique<char[]>(target_part.size());
    if (!target_part.empty()) std::memcpy(target.get(), target_part.data(), target_part.size());

    if (auto counted = policy.next_entry(at * 8); !counted) {
      check_shown(counted.error());
      refused = true;
      break;
    }
    ++entries;
    check(entries <= limits.max_entries);
    check(at * 8 <= limits.max_bytes);
    const update::EntryHeader header{
        .name = {name.get(), name_part.size()},
        .type = type_of(line[0]),
        .mode = 0644u | ((flags & 2u) ? 04000u : 0u) | ((flags & 4u) ? 02000u : 0u),
        .hard_link = (flags & 1u) != 0,
        .link_target = {target.get(), target_part.size()},
    };
    auto entry = policy.accept(header);
    if (!entry) {
      check_shown(entry.error());
      refused = true;
      break;
    }
    check(!header.hard_link && (header.mode & 06000u) == 0);
    if (entry->path.empty()) {
      check(entry->kind == update::EntryKind::Folder);
      continue;
    }
    const auto& path = entry->path;
    check(path.size() <= limits.max_path_length);
    const auto names = split(path);
    for (std::size_t i = 0; i < names.size(); ++i) {
      check(!names[i].empty() && names[i] != "." && names[i] != "..");
      check(names[i].size() <= update::kMaxArchiveNameLength);
      if (i + 1 == names.size()) break;
      const auto above = accepted.find(join(names, i + 1));
      check(above == accepted.end() || above->second == update::EntryKind::Folder);
    }
    const auto same = accepted.find(path);
    check(same == accepted.end() ||
          (same->second == update::EntryKind::Folder && entry->kind == update::EntryKind::Folder));
    for (std::size_t i = 1; i < names.size(); ++i) accepted.emplace(join(names, i), update::EntryKind::Folder);
    accepted[path] = entry->kind;
    if (entry->kind == update::EntryKind::Link) {
      check(!target_part.empty() && target_part.size() <= limits.max_path_length);
      links[path] = std::string(target_part);
    }
    if (entry->kind == update::EntryKind::File) {
      const std::uint64_t file_size = static_cast<std::uint64_t>(flags >> 3) * 1024;
      if (auto counted = policy.add_file_size(file_size); !counted) {
        check_shown(counted.error());
        refused = true;
        break;
      }
      bytes += file_size;
      check(bytes <= limits.max_bytes);
    }
  }
  if (refused) return 0;
  if (auto finished = policy.finish(); !finished) {
    check_shown(finished.error());
    return 0;
  }
  for (const auto& [link, target] : links) check(!leaves(links, link, target));
  return 0;
}
