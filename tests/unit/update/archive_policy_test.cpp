#include "update/archive_policy.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zelko::update {
namespace {

// One header as the extraction loop hands it over, with its declared size and the archive
// stream read when it came.
struct Step {
  std::string name;
  EntryType type = EntryType::File;
  std::uint32_t mode = 0644;
  std::string target;
  bool hard_link = false;
  std::uint64_t size = 0;
  std::uint64_t stream = 0;
};

// The entries in order, as the loop judges them: what was accepted (the written path and
// its kind, "-" for the folder itself) and the first refusal, "" when there is none.
struct Outcome {
  std::vector<std::string> accepted;
  std::string refusal;
};

Outcome judge(const std::vector<Step>& steps, const ArchiveLimits& limits) {
  ArchivePolicy policy(limits);
  Outcome out;
  for (const auto& step : steps) {
    if (auto counted = policy.next_entry(step.stream); !counted) {
      out.refusal = counted.error();
      return out;
    }
    auto accepted = policy.accept({.name = step.name,
                                   .type = step.type,
                                   .mode = step.mode,
                                   .hard_link = step.hard_link,
                                   .link_target = step.target});
    if (!accepted) {
      out.refusal = accepted.error();
      return out;
    }
    if (accepted->path.empty()) {
      out.accepted.emplace_back("-");
      continue;
    }
    const char* kind = accepted->kind == EntryKind::File     ? " file"
                       : accepted->kind == EntryKind::Folder ? " folder"
                                                             : " link";
    out.accepted.push_back(accepted->path + kind);
    if (accepted->kind != EntryKind::File) continue;
    if (auto counted = policy.add_file_size(step.size); !counted) {
      out.refusal = counted.error();
      return out;
    }
  }
  if (auto finished = policy.finish(); !finished) out.refusal = finished.error();
  return out;
}

constexpr auto kFile = EntryType::File;
constexpr auto kFolder = EntryType::Folder;
constexpr auto kLink = EntryType::Link;

std::string unsafe(const std::string& entry, const std::string& reason) {
  return "The release archive has an unsafe entry " + entry + ": " + reason;
}

TEST(ArchivePolicy, JudgesEachEntryByItsPathTypeLinkAndSize) {
  const Step program{.name = "bin/zelko-desktop", .mode = 0755, .size = 10};
  const struct {
    const char* name;
    std::vector<Step> steps;
    Outcome outcome;
    ArchiveLimits limits = {};
  } cases[] = {
      {"NamesAreNormalised",
       {{.name = "./", .type = kFolder, .mode = 0755}, {.name = ".//bin/./", .type = kFolder},
        {.name = "./bin//zelko-desktop", .mode = 0755}, {.name = "share/a", .type = kLink, .target = "../bin"}},
       {{"-", "bin folder", "bin/zelko-desktop file", "share/a link"}, ""}},
      {"AFolderTwiceAndItsParentsImplied",
       {{.name = "a/b/c"}, {.name = "a/b/", .type = kFolder}, {.name = "a", .type = kFolder}},
       {{"a/b/c file", "a/b folder", "a folder"}, ""}},
      {"AbsolutePath", {program, {.name = "/etc/x"}}, {{"bin/zelko-desktop file"}, unsafe("/etc/x", "an absolute path")}},
      {"DotDot", {{.name = "a/../../x"}}, {{}, unsafe("a/../../x", "a path outside the folder")}},
      {"DotDotEvenInside", {{.name = "a/../x"}}, {{}, unsafe("a/../x", "a path outside the folder")}},
      {"HardLink", {{.name = "copy", .hard_link = true}}, {{}, unsafe("copy", "a hard link")}},
      {"Setuid", {{.name = "x", .mode = 04755}}, {{}, unsafe("x", "a setuid or setgid file")}},
      {"SetgidFolder", {{.name = "d/", .type = kFolder, .mode = 02755}}, {{}, unsafe("d/", "a setuid or setgid file")}},
      {"StickyIsKept", {{.name = "d/", .type = kFolder, .mode = 01777}}, {{"d folder"}, ""}},
      {"CharacterDevice", {{.name = "null", .type = EntryType::CharacterDevice}}, {{}, unsafe("null", "a device file")}},
      {"BlockDevice", {{.name = "sda", .type = EntryType::BlockDevice}}, {{}, unsafe("sda", "a device file")}},
      {"Fifo", {{.name = "pipe", .type = EntryType::Fifo}}, {{}, unsafe("pipe", "a FIFO")}},
      {"Socket", {{.name = "sock", .type = EntryType::Socket}}, {{}, unsafe("sock", "a socket")}},
      {"UnknownType", {{.name = "odd", .type = EntryType::Unknown}}, {{}, unsafe("odd", "an entry of unknown type")}},
      {"TheFolderItselfAsAFile", {{.name = "./"}}, {{}, unsafe("./", "the folder itself as a file or link")}},
      {"TheFolderItselfAsALink", {{.name = ".", .type = kLink, .target = "x"}},
       {{}, unsafe(".", "the folder itself as a file or link")}},
      {"GivenTwice", {program, {.name = "bin/zelko-desktop", .type = kLink, .target = "x"}},
       {{"bin/zelko-desktop file"}, unsafe("bin/zelko-desktop", "given twice")}},
      {"AFolderWhereAFileWas", {{.name = "a"}, {.name = "a/", .type = kFolder}}, {{"a file"}, unsafe("a/", "given twice")}},
      {"BelowAFile", {program, {.name = "bin/zelko-desktop/x"}},
       {{"bin/zelko-desktop file"}, unsafe("bin/zelko-desktop/x", "a path below the file bin/zelko-desktop")}},
      {"ThroughALink", {{.name = "a", .type = kLink, .target = "sub"}, {.name = "a/x"}},
       {{"a link"}, unsafe("a/x", "a path through the link a")}},
      {"LinkWithoutTarget", {{.name = "l", .type = kLink}}, {{}, unsafe("l", "a link without a target")}},
      {"LinkToAbsolute", {{.name = "l", .type = kLink, .target = "/etc"}}, {{}, unsafe("l", "a link to an absolute path")}},
      {"LinkUpAndOut", {{.name = "d/l", .type = kLink, .target = "../.."}},
       {{}, unsafe("d/l", "a link that leads outside the folder")}},
      {"LinkUpAndBackIn", {{.name = "d/l", .type = kLink, .target = "../d/../x"}}, {{"d/l link"}, ""}},
      {"DanglingLinkInside", {{.name = "l", .type = kLink, .target = "not/yet"}}, {{"l link"}, ""}},
      {"LinkOutThroughAnotherLink",
       {{.name = "d/up", .type = kLink, .target = "../"}, {.name = "x", .type = kLink, .target = "d/up/.."}},
       {{"d/up link"}, unsafe("x", "a link that leads outside the folder")}},
      {"ALaterLinkToAbsolute",
       {{.name = "abs", .type = kLink, .target = "d"}, {.name = "d", .type = kLink, .target = "/etc"}},
       {{"abs link"}, unsafe("d", "a link to an absolute path")}},
      {"LinkRedirectedByALaterOne",
       {{.name = "d/", .type = kFolder}, {.name = "x", .type = kLink, .target = "d/e/../.."},
        {.name = "d/e", .type = kLink, .target = "."}},
       {{"d folder", "x link", "d/e link"}, unsafe("x", "a link that leads outside the folder")}},
      {"LinkLoop", {{.name = "a", .type = kLink, .target = "b"}, {.name = "b", .type = kLink, .target = "a/.."}},
       {{"a link", "b link"}, unsafe("a", "a link that loops")}},
      {"LinkTargetAtTheCap", {{.name = "l", .type = kLink, .target = "abcdefgh"}}, {{"l link"}, ""}, {.max_path_length = 8}},
      {"LinkTargetOverTheCap", {{.name = "l", .type = kLink, .target = "abcdefghi"}},
       {{}, unsafe("l", "a link target longer than 8 characters")}, {.max_path_length = 8}},
      {"PathAtTheCap", {{.name = "a/bcdefgh"}}, {{"a/bcdefgh file"}, ""}, {.max_path_length = 9}},
      {"PathOverTheCap", {{.name = "a/bcdefghi"}}, {{}, unsafe("a/bcdefghi", "a path longer than 9 characters")},
       {.max_path_length = 9}},
      {"NameAtTheCap", {{.name = "d/" + std::string(255, 'n')}}, {{"d/" + std::string(255, 'n') + " file"}, ""}},
      {"NameOverTheCapIsShownCut", {{.name = "d/" + std::string(256, 'n')}},
       {{}, unsafe("d/" + std::string(198, 'n') + "...", "a name longer than 255 characters")}},
      {"ControlCharactersAreNotShown", {{.name = "a\x1b[2J\x7f/", .type = EntryType::Fifo}},
       {{}, unsafe("a?[2J?/", "a FIFO")}},
      {"ControlCharactersOfTheEarlierEntryAreNotShown",
       {{.name = "a\x1b[2J", .type = kLink, .target = "b"}, {.name = "a\x1b[2J/x"}},
       {{"a\x1b[2J link"}, unsafe("a?[2J/x", "a path through the link a?[2J")}},
      {"EntriesAtTheCap", {program, {.name = "a"}}, {{"bin/zelko-desktop file", "a file"}, ""}, {.max_entries = 2}},
      {"EntriesOverTheCap", {program, {.name = "a"}, {.name = "b"}},
       {{"bin/zelko-desktop file", "a file"}, "The release archive has more than 2 entries"}, {.max_entries = 2}},
      {"SizesAtTheCap", {program, {.name = "a", .size = 1014}}, {{"bin/zelko-desktop file", "a file"}, ""},
       {.max_bytes = 1024}},
      {"SizesOverTheCap", {program, {.name = "a", .size = 1015}},
       {{"bin/zelko-desktop file", "a file"}, "The release archive unpacks to more than 1 KiB"}, {.max_bytes = 1024}},
      {"StreamAtTheCap", {{.name = "a", .stream = 1000}}, {{"a file"}, ""}, {.max_bytes = 1000}},
      {"StreamOverTheCap", {{.name = "a", .stream = 1001}}, {{}, "The release archive unpacks to more than 1000 bytes"},
       {.max_bytes = 1000}},
      {"CapInMiB", {{.name = "a", .size = (3u << 20) + 1}}, {{"a file"}, "The release archive unpacks to more than 3 MiB"},
       {.max_bytes = 3u << 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = judge(c.steps, c.limits);
    EXPECT_EQ(got.accepted, c.outcome.accepted);
    EXPECT_EQ(got.refusal, c.outcome.refusal);
  }
}

}  // namespace
}  // namespace zelko::update
