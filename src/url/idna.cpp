// Domain to ASCII for non-ASCII domains, with ICU's UTS #46 processing doing the mapping,
// normalisation, Punycode and label checks.
#include <unicode/uidna.h>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "url/host.hpp"

namespace zelko::url::detail {
namespace {

// The URL Standard's flags: CheckBidi and CheckJoiners on, nontransitional processing,
// UseSTD3ASCIIRules off (no UIDNA_USE_STD3_RULES), no CONTEXTO checks.
constexpr uint32_t kOptions = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                              UIDNA_NONTRANSITIONAL_TO_UNICODE;

// ICU always runs the hyphen and DNS length checks; the Standard turns them off
// (CheckHyphens and VerifyDnsLength false), so their errors do not fail a domain. They are
// not severe to ICU, which still converts such labels.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Immutable and documented thread-safe, so one instance serves every thread. Never closed:
// a thread still parsing while statics are destroyed at exit must not find it gone.
const UIDNA* uts46() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(kOptions, &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// One conversion into `out` from `at` on, with room for `capacity` bytes; the length ICU
// needs (or wrote), or -1 when the domain fails.
int32_t name_to_ascii(const UIDNA* idna, std::string_view domain, std::string& out, std::size_t at,
                      int32_t capacity) {
  out.resize(at + static_cast<std::size_t>(capacity));
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                          out.data() + at, capacity, &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) return length;
  if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0 || length < 0) return -1;
  return length;
}

}  // namespace

bool unicode_domain_to_ascii(std::string_view domain, std::string& out) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > INT32_MAX) return false;
  std::string mapped;
  // NOTE: Since Unicode 15.1, UTS #46 maps U+1E9E (capital sharp s) to U+00DF, which
  // nontransitional processing keeps; ICU 72's data (Unicode 15.0) still maps it to "ss".
  // Mapping it first gives the newer result with either; this can go once ICU's data is
  // Unicode 15.1 or later.
  if (domain.find("\xE1\xBA\x9E") != std::string_view::npos) {
    mapped = domain;
    for (std::size_t at = mapped.find("\xE1\xBA\x9E"); at != std::string::npos; at = mapped.find("\xE1\xBA\x9E", at)) {
      mapped.replace(at, 3, "\xC3\x9F");
    }
    domain = mapped;
  }
  const std::size_t begin = out.size();
  // Mapping and Punycode can make the domain longer; most fit in twice the input, and ICU
  // says how much room it needs when they do not.
  int32_t capacity = static_cast<int32_t>(domain.size() <= INT32_MAX / 4 ? domain.size() * 2 + 16 : INT32_MAX);
  int32_t length = name_to_ascii(idna, domain, out, begin, capacity);
  if (length > capacity) {
    capacity = length;
    length = name_to_ascii(idna, domain, out, begin, capacity);
  }
  if (length < 0 || length > capacity) {
    out.resize(begin);
    return false;
  }
  out.resize(begin + static_cast<std::size_t>(length));
  // Only an ASCII result is a domain; ICU leaves labels with errors in Unicode form.
  for (std::size_t i = begin; i < out.size(); ++i) {
    if (static_cast<unsigned char>(out[i]) >= 0x80) {
      out.resize(begin);
      return false;
    }
  }
  return true;
}

}  // namespace zelko::url::detail
