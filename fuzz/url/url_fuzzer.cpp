// libFuzzer target for the URL parser. Beyond "no crash" it checks properties:
// - re-parsing the href gives the same href (the serialisation is a fixed point);
// - the accessors agree with the href: the components concatenate back to it;
// - a copy keeps the same href and components;
// - the setters leave a URL whose href re-parses to itself, and giving a setter the value
//   its getter returns changes nothing;
// - the single pass for ordinary URLs gives what the state machine alone gives.
// The input is parsed from an exact-size heap copy, so ASan catches any over-read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "url/parse_detail.hpp"
#include "url/url.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string rebuild(const zelko::url::Url& url) {
  std::string out(url.protocol());
  if (url.host_kind() != zelko::url::HostKind::None) {
    out += "//";
    if (url.has_credentials()) {
      out += url.username();
      if (!url.password().empty()) {
        out += ':';
        out += url.password();
      }
      out += '@';
    }
    out += url.host();
  } else if (!url.has_opaque_path() && url.pathname().starts_with("//")) {
    out += "/.";
  }
  out += url.pathname();
  if (auto query = url.query()) {
    out += '?';
    out += *query;
  }
  if (auto fragment = url.fragment()) {
    out += '#';
    out += *fragment;
  }
  return out;
}

void check_consistent(const zelko::url::Url& url) {
  check(rebuild(url) == url.href());
  check(url.host() == std::string(url.hostname()) + (url.port().empty() ? "" : ":" + std::string(url.port())));
  check(url.port().empty() == !url.port_number().has_value());
  auto reparsed = zelko::url::parse(url.href());
  check(reparsed.has_value());
  check(reparsed->href() == url.href());
  check(reparsed->pathname() == url.pathname());
  check(reparsed->host_kind() == url.host_kind());
  check(url.origin().size() > 0);
}

bool same_components(const zelko::url::Url& a, const zelko::url::Url& b) {
  return a.href() == b.href() && a.protocol() == b.protocol() && a.username() == b.username() &&
         a.password() == b.password() && a.host_kind() == b.host_kind() && a.host() == b.host() &&
         a.hostname() == b.hostname() && a.port_number() == b.port_number() &&
         a.has_opaque_path() == b.has_opaque_path() && a.pathname() == b.pathname() && a.query() == b.query() &&
         a.fragment() == b.fragment();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte chooses a base and a setter; the rest is the input.
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  auto buffer = std::make_unique<char[]>(size - 1);
  std::memcpy(buffer.get(), data + 1, size - 1);
  std::string_view input(buffer.get(), size - 1);

  static const auto kBases = {"https://user:pass@example.com:8080/a/b/c?q#f", "file:///C:/dir/file",
                              "sc://host/p/q", "sc:opaque?q#f", "about:blank"};
  const char* base_text = *(kBases.begin() + selector % kBases.size());
  auto base = zelko::url::parse(base_text);
  check(base.has_value());

  const zelko::url::Url* base_used = (selector & 0x80) ? &*base : nullptr;
  auto url = zelko::url::parse(input, base_used);
  auto full = zelko::url::detail::parse_with_state_machine(input, base_used);
  check(url.has_value() == full.has_value());
  check(url ? same_components(*url, *full) : url.error() == full.error());
  if (!url) return 0;
  check_consistent(*url);
  zelko::url::Url copy = *url;
  check(copy.href() == url->href() && copy.pathname() == url->pathname());

  // Round trips through the setters. An empty query or fragment reads as "" and so
  // would be removed; those are left out.
  zelko::url::Url same = *url;
  check(same.set_protocol(url->protocol()) == zelko::url::SetOutcome::Applied || url->scheme() == "file");
  if (!url->has_opaque_path()) check(same.set_pathname(url->pathname()) == zelko::url::SetOutcome::Applied);
  if (!url->search().empty()) (void)same.set_search(url->search());
  if (!url->hash().empty()) (void)same.set_hash(url->hash());
  check(same.href() == url->href());

  // Feed the same bytes to one setter.
  switch ((selector >> 3) & 7) {
    case 0: (void)copy.set_protocol(input); break;
    case 1: (void)copy.set_pathname(input); break;
    case 2: (void)copy.set_search(input); break;
    case 3: (void)copy.set_hash(input); break;
    default: return 0;
  }
  check_consistent(copy);
  return 0;
}
