// libFuzzer target for release versions. The input is up to three texts, one per line.
// Beyond "no crash" it checks what the update check relies on: a version read back from its
// text is the same version and the text is the one given (the reader accepts only the one
// spelling), precedence is a total order (reflexive, antisymmetric, transitive) that ignores
// build metadata, and "newer" is exactly "takes precedence". The texts are exact-size heap
// copies, so ASan catches over-reads.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "update/version.hpp"

namespace {

using zelko::update::Version;

void check(bool condition) {
  if (!condition) std::abort();
}

std::optional<Version> read(std::string_view text) {
  auto buffer = std::make_unique<char[]>(text.size());
  if (!text.empty()) std::memcpy(buffer.get(), text.data(), text.size());
  const std::string_view copy(buffer.get(), text.size());
  auto version = zelko::update::parse_version(copy);
  if (!version) return std::nullopt;
  check(zelko::update::format_version(*version) == copy);
  check(zelko::update::parse_version(zelko::update::format_version(*version)) == *version);
  Version plain = *version;
  plain.build.clear();
  check(zelko::update::compare_precedence(plain, *version) == 0);
  return std::move(*version);
}

std::strong_ordering reversed(std::strong_ordering order) { return 0 <=> order; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<Version> versions;
  for (int i = 0; i < 3 && !input.empty(); ++i) {
    const auto newline = input.find('\n');
    if (auto version = read(input.substr(0, newline))) versions.push_back(std::move(*version));
    input.remove_prefix(newline == std::string_view::npos ? input.size() : newline + 1);
  }
  using zelko::update::compare_precedence;
  for (const auto& a : versions) {
    check(compare_precedence(a, a) == 0);
    check(!zelko::update::is_newer(a, a));
    for (const auto& b : versions) {
      const auto ab = compare_precedence(a, b);
      check(compare_precedence(b, a) == reversed(ab));
      check(zelko::update::is_newer(a, b) == (ab > 0));
      for (const auto& c : versions) {
        if (ab <= 0 && compare_precedence(b, c) <= 0) check(compare_precedence(a, c) <= 0);
      }
    }
  }
  return 0;
}
