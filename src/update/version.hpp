#pragma once
// Release versions as Semantic Versioning 2.0 (https://semver.org/spec/v2.0.0.html) writes
// them, read strictly, and their precedence: what decides whether an offered release is an
// update at all.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zelko::update {

// Longer texts are refused before they are read; real versions use a few dozen characters.
inline constexpr std::size_t kMaxVersionLength = 256;

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // the dot-separated identifiers after "-"
  std::vector<std::string> build;        // after "+": kept, but no part of precedence

  friend bool operator==(const Version&, const Version&) = default;
};

// The version a text spells, or a phrase saying what is wrong with it ("a numeric identifier
// has a leading zero"). The whole text must be the version: no "v", no spaces.
std::expected<Version, std::string> parse_version(std::string_view text);

// The text of a version, as parse_version reads it back.
std::string format_version(const Version& version);

// Precedence (semver.org, item 11): build metadata is ignored, so two versions that differ
// only there are equivalent although they are not ==.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

// Whether `offered` takes precedence over `running`: only such a release is an update, so
// neither the running version again nor an older one is ever offered.
bool is_newer(const Version& offered, const Version& running);

}  // namespace zelko::update
