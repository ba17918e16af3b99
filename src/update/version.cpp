#include "update/version.hpp"

#include <algorithm>
#include <limits>

namespace zelko::update {
namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

constexpr bool all_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return is_digit(c); });
}

// The dot-separated identifiers of `text`; a phrase when one is empty or holds a character
// outside [0-9A-Za-z-].
std::expected<std::vector<std::string>, std::string> split_identifiers(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    const auto dot = text.find('.');
    const auto part = text.substr(0, dot);
    if (part.empty()) return std::unexpected("an identifier is empty");
    if (!std::ranges::all_of(part, [](char c) { return is_identifier_char(c); }))
      return std::unexpected("an identifier holds a character other than 0-9, A-Z, a-z and -");
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

// A numeric identifier: "0", or digits without a leading zero, that fit in 64 bits.
std::expected<std::uint64_t, std::string> read_number(std::string_view text) {
  if (!all_digits(text)) return std::unexpected("a major, minor or patch number is not a number");
  if (text.size() > 1 && text[0] == '0')
    return std::unexpected("a numeric identifier has a leading zero");
  std::uint64_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      return std::unexpected("a major, minor or patch number is too large");
    value = value * 10 + digit;
  }
  return value;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '.';
    out += part;
  }
  return out;
}

// Pre-release identifiers (semver.org, item 11.4): numeric ones compare as numbers (their
// digits have no leading zero, so a longer one is larger) and below alphanumeric ones, which
// compare in ASCII order.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::expected<Version, std::string> parse_version(std::string_view text) {
  if (text.empty()) return std::unexpected("the text is empty");
  if (text.size() > kMaxVersionLength) return std::unexpected("the text is too long");

  // Build metadata starts at the first "+", the pre-release at the first "-" before it (a
  // "-" inside either part is an identifier character).
  std::string_view build;
  bool has_build = false;
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
    has_build = true;
  }
  std::string_view pre_release;
  bool has_pre_release = false;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre_release = text.substr(dash + 1);
    text = text.substr(0, dash);
    has_pre_release = true;
  }

  Version version;
  auto core = split_identifiers(text);
  if (!core) return std::unexpected(core.error());
  if (core->size() != 3)
    return std::unexpected("the version does not have exactly a major, minor and patch number");
  std::uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto number = read_number((*core)[i]);
    if (!number) return std::unexpected(number.error());
    *fields[i] = *number;
  }

  if (has_pre_release) {
    auto identifiers = split_identifiers(pre_release);
    if (!identifiers) return std::unexpected(identifiers.error());
    for (const auto& identifier : *identifiers) {
      if (identifier.size() > 1 && identifier[0] == '0' && all_digits(identifier))
        return std::unexpected("a numeric identifier has a leading zero");
    }
    version.pre_release = std::move(*identifiers);
  }
  if (has_build) {
    // Leading zeros are allowed here (semver.org, item 10).
    auto identifiers = split_identifiers(build);
    if (!identifiers) return std::unexpected(identifiers.error());
    version.build = std::move(*identifiers);
  }
  return version;
}

std::string format_version(const Version& version) {
  std::string out = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                    std::to_string(version.patch);
  if (!version.pre_release.empty()) out += '-' + join(version.pre_release);
  if (!version.build.empty()) out += '+' + join(version.build);
  return out;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (const auto c = a.major <=> b.major; c != 0) return c;
  if (const auto c = a.minor <=> b.minor; c != 0) return c;
  if (const auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release ranks below the release itself (item 11.3).
  if (a.pre_release.empty() || b.pre_release.empty())
    return a.pre_release.empty() <=> b.pre_release.empty();
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const auto c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // All shared fields equal: the larger set of fields wins.
  return a.pre_release.size() <=> b.pre_release.size();
}

bool is_newer(const Version& offered, const Version& running) {
  return compare_precedence(offered, running) > 0;
}

}  // namespace zelko::update
