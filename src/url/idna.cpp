// Domain to ASCII for non-ASCII domains, with libidn2 doing the UTS #46 mapping,
// normalisation and label checks.
#include <idn2.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "url/encoding.hpp"
#include "url/host.hpp"

namespace zelko::url::detail {
namespace {

// Full stops that UTS #46 maps to U+002E; labels are split on them before mapping.
std::size_t full_stop_length(std::string_view s, std::size_t i) {
  if (s[i] == '.') return 1;
  std::string_view rest = s.substr(i);
  if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
      rest.starts_with("\xEF\xBD\xA1")) {
    return 3;
  }
  return 0;
}

struct Idn2String {
  char* data = nullptr;
  Idn2String() = default;
  Idn2String(const Idn2String&) = delete;
  Idn2String& operator=(const Idn2String&) = delete;
  ~Idn2String() { idn2_free(data); }
};

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Nontransitional processing; STD3 rules off (libidn2's default).
bool label_to_ascii(std::string_view label, std::string& out) {
  // libidn2 reads C strings: a NUL would cut the label short instead of failing it, as
  // the forbidden domain code point check does for U+0000.
  if (label.find('\0') != std::string_view::npos) return false;
  std::string zero_terminated(label);
  // NOTE: Since Unicode 15.1, UTS #46 maps U+1E9E (capital sharp s) to U+00DF, which
  // nontransitional processing keeps; libidn2 2.3.3 still has the older mapping to "ss".
  for (std::size_t at = zero_terminated.find("\xE1\xBA\x9E"); at != std::string::npos;
       at = zero_terminated.find("\xE1\xBA\x9E", at)) {
    zero_terminated.replace(at, 3, "\xC3\x9F");
  }
  Idn2String result;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(zero_terminated.c_str()),
                          reinterpret_cast<uint8_t**>(&result.data), IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) return false;
  out.append(result.data);
  return true;
}

}  // namespace

// NOTE: libidn2 runs on one label at a time, because on a whole domain it also applies
// DNS length limits and hyphen rules that the URL Standard turns off (VerifyDnsLength and
// CheckHyphens false). ASCII labels are lowercased here for the same reason; those that
// claim to be Punycode ("xn--") are still checked by libidn2.
bool unicode_domain_to_ascii(std::string_view domain, std::string& out) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t stop = i < domain.size() ? full_stop_length(domain, i) : 0;
    if (i < domain.size() && stop == 0) {
      ++i;
      continue;
    }
    std::string_view label = domain.substr(start, i - start);
    if (is_ascii(label)) {
      std::size_t label_begin = out.size();
      for (char c : label) out.push_back(to_lower(c));
      std::string_view lowered(out.data() + label_begin, out.size() - label_begin);
      if (lowered.starts_with("xn--")) {
        std::string checked;
        if (!label_to_ascii(lowered, checked) || checked != lowered) return false;
      }
    } else if (!label_to_ascii(label, out)) {
      return false;
    }
    if (i >= domain.size()) break;
    out.push_back('.');
    i += stop;
    start = i;
  }
  return true;
}

}  // namespace zelko::url::detail
