#include "util/utf8.hpp"

#include <cstdint>

namespace zelko {
namespace {

// The length of the well-formed sequence that starts `text` (not empty), or 0 with `bad`
// set to the length of the ill-formed prefix to replace (at least 1).
std::size_t sequence_length(std::string_view text, std::size_t& bad) {
  const auto b = static_cast<std::uint8_t>(text[0]);
  if (b < 0x80) return 1;
  std::size_t extra;
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    extra = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2;
    if (b == 0xE0) low = 0xA0;   // overlong
    if (b == 0xED) high = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    extra = 3;
    if (b == 0xF0) low = 0x90;   // overlong
    if (b == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i <= extra; ++i) {
    if (i >= text.size()) {
      bad = i;
      return 0;
    }
    const auto next = static_cast<std::uint8_t>(text[i]);
    if (next < low || next > high) {
      bad = i;
      return 0;
    }
    low = 0x80;
    high = 0xBF;
  }
  return extra + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // ASCII runs are the common case: take eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t chunk;
      __builtin_memcpy(&chunk, p, 8);
      if (chunk & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p == end) break;
    std::size_t bad = 0;
    const std::size_t length = sequence_length(
        {reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)}, bad);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t bad = 0;
    const std::size_t length = sequence_length(text, bad);
    if (length == 0) {
      out.append("\xEF\xBF\xBD");
      text.remove_prefix(bad);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}

}  // namespace zelko
