// Host parsing and serialisation (https://url.spec.whatwg.org/#hosts-(domains-and-ip-addresses)).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace zelko::url::detail {

// Special schemes parse domains and IPv4; others keep an opaque host.
enum class HostSyntax : bool { Opaque, Special };

// https://url.spec.whatwg.org/#concept-host-parser: appends the serialised host to `out`
// and returns its kind, or nothing (with `out` unspecified past its old size) on failure.
std::optional<HostKind> parse_host(std::string_view input, HostSyntax syntax, std::string& out);

// https://url.spec.whatwg.org/#concept-domain-to-ascii for input that is valid UTF-8 and
// not all ASCII: appends the ASCII domain to `out`, false on failure.
bool unicode_domain_to_ascii(std::string_view domain, std::string& out);

}  // namespace zelko::url::detail
