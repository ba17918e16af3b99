// libFuzzer target for the link grammar. Beyond "no crash" it checks what the rest of the
// program relies on: a place's name passes the name rule and is lower-case ASCII, its
// reference passes the name rule, a passkey link is never a place, and a passkey code taken
// from a link passes the secret-token rule. The link is read from an exact-size heap copy,
// so ASan catches over-reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <variant>

#include "links/deep_links.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto buffer = std::make_unique<char[]>(size);
  if (size != 0) std::memcpy(buffer.get(), data, size);
  const std::string_view link(buffer.get(), size);

  const auto passkey = zelko::passkey_link(link);
  if (passkey && passkey->code) check(zelko::is_secret(*passkey->code));

  const auto place = zelko::deep_link_intent(link);
  if (!place) return 0;
  check(!passkey);
  const auto* p = std::get_if<zelko::intent::Place>(&*place);
  check(p != nullptr);
  check(zelko::is_link_name(p->name) && p->name != "passkey");
  for (const char c : p->name) check(!(c >= 'A' && c <= 'Z'));
  if (p->reference) check(zelko::is_link_name(*p->reference));
  return 0;
}
