#pragma once
#include <string>
#include <string_view>

namespace zelko {

// Locale-free: only A to Z change, every other byte (UTF-8 included) stays as it is.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Only printable ASCII (0x20 to 0x7E) and tab: what may stand in a header value as is.
constexpr bool is_visible_ascii_or_tab(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (!((b >= 0x20 && b <= 0x7E) || b == '\t')) return false;
  }
  return true;
}

}  // namespace zelko
