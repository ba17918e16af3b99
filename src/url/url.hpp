// WHATWG URL parsing and serialisation (https://url.spec.whatwg.org/).
//
// A parsed Url keeps its serialisation (href) in one string plus the offsets of each
// component, so the accessors are views into href and parsing allocates little beyond it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelko::url {

enum class ParseError : std::uint8_t {
  MissingScheme,     // relative input without a usable base
  InvalidHost,       // empty, forbidden code point, bad IPv4/IPv6, domain-to-ASCII failure
  InvalidPort,       // non-digit or above 65535
  MissingHost,       // special URL or credentials without a host
  TooLong,           // input and base together over kMaxInputSize
};

// Longest input (plus base) the parser takes: percent-encoding can triple it, and the
// component offsets are 32-bit.
inline constexpr std::size_t kMaxInputSize = std::size_t{1} << 28;

// Plain English text for an error, e.g. for a page or a log line.
std::string_view describe(ParseError error);

enum class HostKind : std::uint8_t {
  None,    // the URL has no host (e.g. "mailto:x", "sc:/p")
  Empty,   // the host is the empty string (e.g. "file:///p", "sc:///p")
  Domain,
  Ipv4,
  Ipv6,
  Opaque,  // host of a non-special URL, kept percent-encoded
};

// Whether a setter changed the URL; the Standard's setters ignore values they cannot apply,
// and values over kMaxInputSize are ignored too.
enum class SetOutcome : std::uint8_t { Applied, Ignored };

class Url {
 public:
  // The full serialisation.
  std::string_view href() const { return href_; }

  // Scheme without ':' (e.g. "https"), and protocol with it.
  std::string_view scheme() const { return {href_.data(), scheme_end_}; }
  std::string_view protocol() const { return {href_.data(), scheme_end_ + 1u}; }
  bool is_special() const;

  std::string_view username() const;
  std::string_view password() const;
  bool has_credentials() const { return !username().empty() || !password().empty(); }

  HostKind host_kind() const { return host_kind_; }
  // Serialised host without port ("" when there is none); IPv6 keeps its brackets.
  std::string_view hostname() const { return substr(host_start_, host_end_); }
  // Host and port as the "host" getter gives them ("example.com:8080").
  std::string_view host() const;
  // Port digits ("" when the port is null or the scheme's default).
  std::string_view port() const;
  std::optional<std::uint16_t> port_number() const { return port_; }

  bool has_opaque_path() const { return opaque_path_; }
  std::string_view pathname() const;
  // Path segments of a non-opaque path, still percent-encoded ("/a/b/" -> a, b, "").
  std::vector<std::string_view> path_segments() const;

  // Query and fragment: search()/hash() are the getter values ("" or "?q" / "#f");
  // query()/fragment() tell a null component from an empty one.
  std::string_view search() const;
  std::string_view hash() const;
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;

  // ASCII serialisation of the origin; "null" for an opaque origin.
  std::string origin() const;

  // Setters with the Standard's rules (https://url.spec.whatwg.org/#urlutils-members).
  SetOutcome set_protocol(std::string_view value);
  SetOutcome set_pathname(std::string_view value);
  SetOutcome set_search(std::string_view value);
  SetOutcome set_hash(std::string_view value);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Builder;
  // Only the parser makes URLs, so every Url holds a valid serialisation.
  Url() = default;

  static constexpr std::uint32_t kNone = UINT32_MAX;

  std::string_view substr(std::uint32_t begin, std::uint32_t end) const {
    return {href_.data() + begin, end - begin};
  }
  std::uint32_t path_end() const;

  std::string href_;
  std::uint32_t scheme_end_ = 0;      // index of the ':' after the scheme
  std::uint32_t username_end_ = 0;    // username is [scheme_end_ + 3, username_end_)
  std::uint32_t host_start_ = 0;
  std::uint32_t host_end_ = 0;
  std::uint32_t path_start_ = 0;      // after the port and after a "/." path prefix
  std::uint32_t query_start_ = kNone;     // index of '?'
  std::uint32_t fragment_start_ = kNone;  // index of '#'
  std::optional<std::uint16_t> port_;
  HostKind host_kind_ = HostKind::None;
  std::uint8_t scheme_type_ = 0;      // internal scheme classification
  bool opaque_path_ = false;
};

// The basic URL parser (https://url.spec.whatwg.org/#concept-basic-url-parser) without
// state override, with an optional base URL.
std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

// application/x-www-form-urlencoded parsing
// (https://url.spec.whatwg.org/#concept-urlencoded-parser): name/value pairs, '+' as space,
// percent-decoded, invalid UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

}  // namespace zelko::url
