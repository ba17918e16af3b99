#include "util/json_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include <simdjson.h>

namespace zelko {
namespace {

// For each byte, what a JSON string writes instead of it: 0 for the byte itself, 'u' for a
// \u00XX escape, else the letter after the backslash. The same choices as nlohmann's dump.
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

// Whether any of eight bytes is a control, a quote or a backslash (bit tricks on one word;
// a "yes" is checked again byte by byte, so only the "no" must be exact, and it is).
bool may_need_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  return (below_space | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) != 0;
}

template <class Json>
void write(std::string& out, const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: {
      char digits[24];
      const auto end = value.is_number_unsigned()
                           ? std::to_chars(digits, digits + sizeof digits,
                                           value.template get<std::uint64_t>())
                           : std::to_chars(digits, digits + sizeof digits,
                                           value.template get<std::int64_t>());
      out.append(digits, end.ptr);
      return;
    }
    case nlohmann::json::value_t::string:
      append_json_string(out, *value.template get_ptr<const std::string*>());
      return;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        write(out, item);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, it.key());
        out += ':';
        write(out, it.value());
      }
      out += '}';
      return;
    }
    default:
      // Floating point (its shortest form), binary and discarded values: rare here, and
      // nlohmann's own text is the definition.
      out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  // Invalid UTF-8 is replaced the way nlohmann does it; valid text, by far the usual case,
  // is only escaped.
  if (!simdjson::validate_utf8(text.data(), text.size())) {
    out += nlohmann::json(std::string(text))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < size) {
    std::uint64_t word;
    if (i + 8 <= size) {
      std::memcpy(&word, data + i, 8);
      if (!may_need_escape(word)) {
        i += 8;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(data[i]);
    const char escape = kEscapes[byte];
    if (escape == 0) {
      ++i;
      continue;
    }
    out.append(data + copied, i - copied);
    if (escape == 'u') {
      constexpr char kHex[] = "0123456789abcdef";
      const char code[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(code, sizeof code);
    } else {
      const char code[] = {'\\', escape};
      out.append(code, sizeof code);
    }
    copied = ++i;
  }
  out.append(data + copied, size - copied);
  out += '"';
}

void append_json(std::string& out, const nlohmann::json& value) { write(out, value); }
void append_json(std::string& out, const nlohmann::ordered_json& value) { write(out, value); }

}  // namespace zelko
