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

}  // namespace zelko
