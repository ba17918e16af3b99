// Loading the web-platform-tests URL data for the conformance and differential tests.
#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelko::url::testing {

// The data spells lone UTF-16 surrogates as \uD800-style escapes, which a JS string holds
// but UTF-8 cannot; a URL parser sees them as U+FFFD (USVString conversion), so they are
// rewritten to \uFFFD before the JSON reader, which rejects them, gets the text.
inline std::string replace_lone_surrogates(std::string_view text) {
  auto hex4 = [&](std::size_t at) -> std::optional<unsigned> {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
      char c = text[i];
      unsigned digit;
      if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
      else return std::nullopt;
      value = value * 16 + digit;
    }
    return value;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    auto unit = hex4(i);
    if (!unit) {  // another escape: copy both characters so "\\u" is not misread
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      auto low = hex4(i + 6);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
      out.append("\\uFFFD");
    } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
      out.append("\\uFFFD");
    } else {
      out.append(text.substr(i, 6));
    }
    i += 6;
  }
  return out;
}

inline nlohmann::json load_wpt_json(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return nullptr;
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()), nullptr, false);
}

}  // namespace zelko::url::testing
