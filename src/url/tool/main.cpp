// zelko-url-tool: parses one URL per input line ("input" or "input<TAB>base") and prints
// the URL API's getter values as one JSON object per line, or {"failure":true}.
//
// With --escaped, "\\", "\t", "\n" and "\r" in a line stand for a backslash, tab, line
// feed and carriage return, so inputs containing them fit on one line.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace {

enum class Escapes : bool { Literal, Decode };

std::string unescape(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      out.push_back(line[i]);
      continue;
    }
    char next = line[++i];
    switch (next) {
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      default: out.push_back(next); break;
    }
  }
  return out;
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20) {
      out.append("\\u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
}

std::string describe_line(std::string_view line, Escapes escapes) {
  std::string_view input = line;
  std::string_view base_text;
  std::size_t tab = line.find('\t');
  bool has_base = tab != std::string_view::npos;
  if (has_base) {
    input = line.substr(0, tab);
    base_text = line.substr(tab + 1);
  }
  std::string input_storage, base_storage;
  if (escapes == Escapes::Decode) {
    input_storage = unescape(input);
    base_storage = unescape(base_text);
    input = input_storage;
    base_text = base_storage;
  }
  std::optional<zelko::url::Url> base;
  if (has_base) {
    auto parsed = zelko::url::parse(base_text);
    if (!parsed) return R"({"failure":true})";
    base = std::move(*parsed);
  }
  auto url = zelko::url::parse(input, has_base ? &*base : nullptr);
  if (!url) return R"({"failure":true})";
  std::string out = "{";
  auto field = [&](std::string_view name, std::string_view value) {
    if (out.size() > 1) out.push_back(',');
    append_json_string(out, name);
    out.push_back(':');
    append_json_string(out, value);
  };
  field("href", url->href());
  field("protocol", url->protocol());
  field("username", url->username());
  field("password", url->password());
  field("host", url->host());
  field("hostname", url->hostname());
  field("port", url->port());
  field("pathname", url->pathname());
  field("search", url->search());
  field("hash", url->hash());
  field("origin", url->origin());
  out.push_back('}');
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Escapes escapes = Escapes::Literal;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--escaped") {
      escapes = Escapes::Decode;
    } else {
      std::fprintf(stderr, "usage: zelko-url-tool [--escaped] < lines\n");
      return 2;
    }
  }
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << describe_line(line, escapes) << '\n';
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}
