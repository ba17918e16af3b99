/*
 * Validates, repairs and percent-codes text byte by byte. One UTF-8 scanner measures the next
 * sequence, and both the encoder and the repair function advance by its answer, so they replace
 * invalid input identically. The decoder works on plain bytes and does not check UTF-8.
 */
#include "url/encoding.hpp"

namespace zelko::url::detail {

// Follows the WHATWG Encoding Standard's UTF-8 decoder so that invalid input is replaced
// the same way a browser turns bytes into a USVString.
std::size_t utf8_sequence(std::string_view s, std::size_t& bad) {
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t needed = 0;
  // The bounds apply to the second byte only, where overlong forms, surrogates and values above
  // U+10FFFF show; later bytes use the full range.
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    needed = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;  // no surrogates
    needed = 2;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
    needed = 3;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i <= needed; ++i) {
    if (i >= s.size()) {
      bad = i;
      return 0;
    }
    auto b = static_cast<unsigned char>(s[i]);
    if (b < lower || b > upper) {
      // The offending byte is not counted, so it is read afresh: E2 82 41 gives `bad` = 2, one
      // replacement, and then "A".
      bad = i;
      return 0;
    }
    lower = 0x80;
    upper = 0xBF;
  }
  return needed + 1;
}

void append_percent_encoded(std::string& out, std::string_view in, const EncodeSet& set) {
  std::size_t i = 0;
  while (i < in.size()) {
    // Copy the run that needs no encoding in one go.
    std::size_t run = i;
    while (run < in.size() && !set.contains(static_cast<unsigned char>(in[run]))) ++run;
    out.append(in.data() + i, run - i);
    i = run;
    if (i == in.size()) break;
    // Consumes a whole character, or at least one bad byte, so the loop always advances.
    i += append_percent_encoded_char(out, in.substr(i));
  }
}

std::size_t append_percent_encoded_char(std::string& out, std::string_view in) {
  auto c = static_cast<unsigned char>(in[0]);
  if (c < 0x80) {
    append_percent_encoded_byte(out, c);
    return 1;
  }
  std::size_t bad = 0;
  std::size_t len = utf8_sequence(in, bad);
  if (len == 0) {
    // This is U+FFFD in UTF-8, already percent-encoded; one stands for all `bad` bytes.
    out.append("%EF%BF%BD");
    return bad;
  }
  for (std::size_t k = 0; k < len; ++k) append_percent_encoded_byte(out, static_cast<unsigned char>(in[k]));
  return len;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    // An incomplete or non-hex escape stays as it is. Decoding is a single pass: "%2541" becomes
    // "%41", not "A".
    if (c == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string utf8_replace_invalid(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t bad = 0;
    std::size_t len = utf8_sequence(in.substr(i), bad);
    if (len == 0) {
      out.append("\xEF\xBF\xBD");
      i += bad;
    } else {
      out.append(in.data() + i, len);
      i += len;
    }
  }
  return out;
}

}  // namespace zelko::url::detail
