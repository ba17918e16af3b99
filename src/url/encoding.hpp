// Percent-encoding and UTF-8 helpers (https://url.spec.whatwg.org/#percent-encoded-bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelko::url::detail {

// One bit per byte value: set when the byte must be percent-encoded.
class EncodeSet {
 public:
  constexpr bool contains(unsigned char c) const { return (bits_[c >> 6] >> (c & 63)) & 1u; }
  constexpr EncodeSet with(std::string_view chars) const {
    EncodeSet copy = *this;
    for (char ch : chars) {
      auto c = static_cast<unsigned char>(ch);
      copy.bits_[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
    return copy;
  }
  static constexpr EncodeSet c0_control() {
    EncodeSet set;
    set.bits_[0] = 0xFFFFFFFFu;                 // C0 controls
    set.bits_[1] = std::uint64_t{1} << 63;      // U+007F
    set.bits_[2] = set.bits_[3] = ~std::uint64_t{0};  // every non-ASCII byte
    return set;
  }

 private:
  std::array<std::uint64_t, 4> bits_{};
};

// https://url.spec.whatwg.org/#c0-control-percent-encode-set and the sets built on it.
inline constexpr EncodeSet kC0ControlSet = EncodeSet::c0_control();
inline constexpr EncodeSet kFragmentSet = kC0ControlSet.with(" \"<>`");
inline constexpr EncodeSet kQuerySet = kC0ControlSet.with(" \"#<>");
inline constexpr EncodeSet kSpecialQuerySet = kQuerySet.with("'");
inline constexpr EncodeSet kPathSet = kQuerySet.with("?^`{}");
inline constexpr EncodeSet kUserinfoSet = kPathSet.with("/:;=@[\\]|");
inline constexpr EncodeSet kComponentSet = kUserinfoSet.with("$%&+,");
inline constexpr EncodeSet kFormUrlencodedSet = kComponentSet.with("!'()~");

// Length of the valid UTF-8 sequence starting at s[0], or 0 when s[0] starts an invalid
// one; `bad` then receives how many bytes form the maximal invalid subpart.
std::size_t utf8_sequence(std::string_view s, std::size_t& bad);

// UTF-8 percent-encodes `in` with `set` onto `out`; invalid UTF-8 becomes U+FFFD first,
// as a USVString conversion would.
void append_percent_encoded(std::string& out, std::string_view in, const EncodeSet& set);

// Percent-encodes the one character `in` starts with, a byte of an encode set or the start
// of a non-ASCII sequence, as append_percent_encoded does; returns the bytes it took.
std::size_t append_percent_encoded_char(std::string& out, std::string_view in);

// Appends "%XX" for one byte.
inline void append_percent_encoded_byte(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// https://url.spec.whatwg.org/#percent-decode
std::string percent_decode(std::string_view in);

// UTF-8 decode without BOM (https://encoding.spec.whatwg.org/#utf-8-decode-without-bom),
// kept as UTF-8: invalid sequences become U+FFFD, so the result is valid UTF-8.
std::string utf8_replace_invalid(std::string_view in);

constexpr bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr bool is_ascii_alnum(unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
}
constexpr int hex_value(unsigned char c) {
  return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

}  // namespace zelko::url::detail
