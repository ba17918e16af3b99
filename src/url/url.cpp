#include "url/url.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>

#include "url/encoding.hpp"
#include "url/host.hpp"
#include "url/parse_detail.hpp"

namespace zelko::url {
namespace {

using detail::EncodeSet;
using detail::is_ascii_alnum;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;
using detail::to_lower;

enum SchemeType : std::uint8_t { kNotSpecial, kHttp, kHttps, kWs, kWss, kFtp, kFile };

// https://url.spec.whatwg.org/#special-scheme
SchemeType classify_scheme(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "ws" ? kWs : kNotSpecial;
    case 3:
      if (s == "wss") return kWss;
      if (s == "ftp") return kFtp;
      return kNotSpecial;
    case 4:
      if (s == "http") return kHttp;
      if (s == "file") return kFile;
      return kNotSpecial;
    case 5: return s == "https" ? kHttps : kNotSpecial;
    default: return kNotSpecial;
  }
}

std::optional<std::uint16_t> default_port(std::uint8_t type) {
  switch (type) {
    case kHttp: case kWs: return 80;
    case kHttps: case kWss: return 443;
    case kFtp: return 21;
    default: return std::nullopt;
  }
}

constexpr int kEof = -1;

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignore_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != lower[i]) return false;
  }
  return true;
}
// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }
// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
         equals_ignore_case(s, "%2e%2e");
}

bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Tabs and newlines are removed from any input before parsing; copies only when present.
std::string_view without_tabs_and_newlines(std::string_view in, std::string& storage) {
  // A plain loop: find_first_of scans the input once per character of the set.
  bool found = false;
  for (char c : in) found |= is_tab_or_newline(c);
  if (!found) return in;
  storage.reserve(in.size());
  for (char c : in) {
    if (!is_tab_or_newline(c)) storage.push_back(c);
  }
  return storage;
}

void append_number(std::string& out, unsigned value) {
  char digits[8];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// What the single pass for ordinary URLs does with each byte of a path, query or
// fragment: copy it, percent-encode it, end the component there, or hand the whole input
// to the state machine.
enum ByteClass : std::uint8_t { kCopy, kEncode, kSlash, kQuestionMark, kNumberSign, kUnusual, kEnd };
using ByteTable = std::array<ByteClass, 256>;

constexpr ByteTable byte_table(const EncodeSet& set, std::string_view delimiters) {
  ByteTable table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = set.contains(static_cast<unsigned char>(c)) ? kEncode : kCopy;
  }
  for (char c : delimiters) {
    table[static_cast<unsigned char>(c)] = c == '/' ? kSlash : c == '?' ? kQuestionMark : kNumberSign;
  }
  // The state machine drops tabs and newlines everywhere and reads '\\' as '/'.
  for (char c : {'\t', '\n', '\r', '\\'}) table[static_cast<unsigned char>(c)] = kUnusual;
  return table;
}
constexpr ByteTable kPathBytes = byte_table(detail::kPathSet, "/?#");
constexpr ByteTable kQueryBytes = byte_table(detail::kSpecialQuerySet, "#");
constexpr ByteTable kFragmentBytes = byte_table(detail::kFragmentSet, "");

// The bytes of an ordinary domain: ASCII letters, digits, '-' and '.'.
enum DomainByte : std::uint8_t { kDomainLower, kDomainUpper, kNotDomain };
constexpr std::array<DomainByte, 256> kDomainBytes = [] {
  std::array<DomainByte, 256> table{};
  for (int c = 0; c < 256; ++c) {
    auto byte = static_cast<unsigned char>(c);
    table[c] = (c >= 'A' && c <= 'Z')                             ? kDomainUpper
               : (is_ascii_alnum(byte) || c == '-' || c == '.') ? kDomainLower
                                                                 : kNotDomain;
  }
  return table;
}();

}  // namespace

std::string_view describe(ParseError error) {
  switch (error) {
    case ParseError::MissingScheme: return "the address has no scheme and no base to resolve it against";
    case ParseError::InvalidHost: return "the address has an invalid host";
    case ParseError::InvalidPort: return "the address has an invalid port";
    case ParseError::MissingHost: return "the address is missing its host";
    case ParseError::TooLong: return "the address is too long";
  }
  return "the address is invalid";
}

// The basic URL parser's state machine, writing the serialisation straight into the
// result's href: components come out of the parser in the order they are serialised.
class Builder {
 public:
  enum class State {
    SchemeStart, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
    RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority,
    File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment, Done,
  };
  enum class Override : bool { No, Yes };

  Builder(std::string_view input, const Url* base, Override state_override)
      : in_(input), base_(base), override_(state_override) {}

  std::expected<Url, ParseError> run(State state) {
    // One allocation in the common case: the href is rarely longer than input and base.
    out().reserve(out().size() + in_.size() + (base_ != nullptr ? base_->href_.size() : 0) + 8);
    while (state != State::Done) {
      auto next = step(state);
      if (!next) return std::unexpected(next.error());
      state = *next;
    }
    finish();
    return std::move(url_);
  }

  // Starts from the parts of `url` before its path, for the pathname setter.
  void start_with_prefix_of(const Url& url) {
    url_ = Url{};
    url_.scheme_end_ = url.scheme_end_;
    url_.username_end_ = url.username_end_;
    url_.host_start_ = url.host_start_;
    url_.host_end_ = url.host_end_;
    url_.port_ = url.port_;
    url_.host_kind_ = url.host_kind_;
    url_.scheme_type_ = url.scheme_type_;
    out().assign(url.href_, 0, authority_end(url));
  }

 private:
  std::string& out() { return url_.href_; }
  int at(std::size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof; }
  int c() const { return at(p_); }
  bool special() const { return url_.scheme_type_ != kNotSpecial; }
  bool is_file() const { return url_.scheme_type_ == kFile; }
  bool base_is_file() const { return base_ != nullptr && base_->scheme_type_ == kFile; }
  std::uint32_t size() { return static_cast<std::uint32_t>(out().size()); }

  static std::uint32_t authority_end(const Url& url) {
    if (url.host_kind_ == HostKind::None) return url.scheme_end_ + 1;
    return url.port_ ? url.path_start_ : url.host_end_;
  }

  void set_scheme(std::string_view scheme) {
    out().append(scheme);
    for (char& ch : std::span(out()).subspan(out().size() - scheme.size())) ch = to_lower(ch);
    url_.scheme_end_ = size();
    out().push_back(':');
    url_.scheme_type_ = classify_scheme(std::string_view(out()).substr(0, url_.scheme_end_));
    url_.username_end_ = url_.host_start_ = url_.host_end_ = size();
  }

  void copy_base_scheme() {
    if (!out().empty()) return;  // the input named the base's scheme itself
    out().assign(base_->href_, 0, base_->scheme_end_ + 1u);
    url_.scheme_end_ = base_->scheme_end_;
    url_.scheme_type_ = base_->scheme_type_;
    url_.username_end_ = url_.host_start_ = url_.host_end_ = size();
  }

  // Username, password, host and port of the base; the scheme is the same, so the offsets
  // carry over unchanged.
  void copy_base_authority() {
    out().append(base_->href_, size(), authority_end(*base_) - size());
    url_.username_end_ = base_->username_end_;
    url_.host_start_ = base_->host_start_;
    url_.host_end_ = base_->host_end_;
    url_.port_ = base_->port_;
    url_.host_kind_ = base_->host_kind_;
  }

  void start_path() {
    if (path_started_) return;
    path_started_ = true;
    url_.path_start_ = size();
  }

  void copy_base_path() {
    start_path();
    out().append(base_->pathname());
  }

  void copy_base_query() {
    if (auto query = base_->query()) {
      url_.query_start_ = size();
      out().push_back('?');
      out().append(*query);
    }
  }

  void start_query() {
    start_path();
    url_.query_start_ = size();
    out().push_back('?');
  }

  void start_fragment() {
    start_path();
    url_.fragment_start_ = size();
    out().push_back('#');
  }

  void set_empty_host() {
    out().append("//");
    url_.username_end_ = url_.host_start_ = url_.host_end_ = size();
    url_.host_kind_ = HostKind::Empty;
  }

  std::string_view path() { return std::string_view(out()).substr(url_.path_start_); }

  // https://url.spec.whatwg.org/#shorten-a-urls-path
  void shorten_path() {
    std::string_view current = path();
    if (current.empty()) return;
    std::size_t last = current.rfind('/');
    if (is_file() && last == 0 && is_normalized_windows_drive_letter(current.substr(1))) return;
    out().resize(url_.path_start_ + last);
  }

 public:
  // The single pass for ordinary absolute URLs; nothing when the input needs the state
  // machine.
  static std::optional<Url> parse_ordinary(std::string_view input);

 private:
  bool append_path_query_fragment();

  std::expected<State, ParseError> step(State state);
  std::expected<State, ParseError> authority();
  std::expected<State, ParseError> file_host();
  State path_state();
  State opaque_path_state();
  void finish();

  std::string_view in_;
  const Url* base_;
  Override override_;
  std::size_t p_ = 0;
  Url url_;
  bool path_started_ = false;
};

std::expected<Builder::State, ParseError> Builder::step(State state) {
  switch (state) {
    // https://url.spec.whatwg.org/#scheme-start-state and #scheme-state
    case State::SchemeStart: {
      std::size_t i = 0;
      if (is_ascii_alpha(static_cast<unsigned char>(at(0)))) {
        i = 1;
        while (at(i) != kEof && (is_ascii_alnum(static_cast<unsigned char>(at(i))) || at(i) == '+' ||
                                 at(i) == '-' || at(i) == '.')) {
          ++i;
        }
        if (at(i) == ':') {
          set_scheme(in_.substr(0, i));
          p_ = i + 1;
          if (is_file()) return State::File;
          if (special() && base_ != nullptr && base_->scheme() == url_.scheme()) {
            return State::SpecialRelativeOrAuthority;
          }
          if (special()) return State::SpecialAuthoritySlashes;
          if (c() == '/') {
            ++p_;
            return State::PathOrAuthority;
          }
          url_.opaque_path_ = true;
          start_path();
          return State::OpaquePath;
        }
      }
      p_ = 0;
      return State::NoScheme;
    }

    // https://url.spec.whatwg.org/#no-scheme-state
    case State::NoScheme:
      if (base_ == nullptr || (base_->opaque_path_ && c() != '#')) {
        return std::unexpected(ParseError::MissingScheme);
      }
      if (base_->opaque_path_) {
        // Same scheme, path and query as the base, new fragment.
        std::uint32_t end = base_->fragment_start_ == Url::kNone ? static_cast<std::uint32_t>(base_->href_.size())
                                                                 : base_->fragment_start_;
        url_ = *base_;
        url_.href_.resize(end);
        url_.fragment_start_ = Url::kNone;
        path_started_ = true;
        ++p_;
        start_fragment();
        return State::Fragment;
      }
      return base_is_file() ? State::File : State::Relative;

    // https://url.spec.whatwg.org/#special-relative-or-authority-state
    case State::SpecialRelativeOrAuthority:
      if (c() == '/' && at(p_ + 1) == '/') {
        p_ += 2;
        return State::SpecialAuthorityIgnoreSlashes;
      }
      return State::Relative;

    // https://url.spec.whatwg.org/#path-or-authority-state
    case State::PathOrAuthority:
      if (c() == '/') {
        ++p_;
        return State::Authority;
      }
      return State::Path;

    // https://url.spec.whatwg.org/#relative-state
    case State::Relative:
      copy_base_scheme();
      if (c() == '/' || (special() && c() == '\\')) {
        ++p_;
        return State::RelativeSlash;
      }
      copy_base_authority();
      copy_base_path();
      if (c() == '?') {
        ++p_;
        start_query();
        return State::Query;
      }
      if (c() == '#') {
        copy_base_query();
        ++p_;
        start_fragment();
        return State::Fragment;
      }
      if (c() != kEof) {
        shorten_path();
        return State::Path;
      }
      copy_base_query();
      return State::Done;

    // https://url.spec.whatwg.org/#relative-slash-state
    case State::RelativeSlash:
      if (special() && (c() == '/' || c() == '\\')) {
        ++p_;
        return State::SpecialAuthorityIgnoreSlashes;
      }
      if (c() == '/') {
        ++p_;
        return State::Authority;
      }
      copy_base_authority();
      return State::Path;

    // https://url.spec.whatwg.org/#special-authority-slashes-state
    case State::SpecialAuthoritySlashes:
      if (c() == '/' && at(p_ + 1) == '/') p_ += 2;
      return State::SpecialAuthorityIgnoreSlashes;

    // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
    case State::SpecialAuthorityIgnoreSlashes:
      while (c() == '/' || c() == '\\') ++p_;
      return State::Authority;

    case State::Authority:
      return authority();

    // https://url.spec.whatwg.org/#file-state
    case State::File:
      if (out().empty()) set_scheme("file");
      if (c() == '/' || c() == '\\') {
        ++p_;
        return State::FileSlash;
      }
      if (base_is_file()) {
        copy_base_authority();
        copy_base_path();
        if (c() == '?') {
          ++p_;
          start_query();
          return State::Query;
        }
        if (c() == '#') {
          copy_base_query();
          ++p_;
          start_fragment();
          return State::Fragment;
        }
        if (c() != kEof) {
          if (!starts_with_windows_drive_letter(in_.substr(p_))) {
            shorten_path();
          } else {
            out().resize(url_.path_start_);
          }
          return State::Path;
        }
        copy_base_query();
        return State::Done;
      }
      set_empty_host();
      return State::Path;

    // https://url.spec.whatwg.org/#file-slash-state
    case State::FileSlash:
      if (c() == '/' || c() == '\\') {
        ++p_;
        return State::FileHost;
      }
      if (base_is_file()) {
        copy_base_authority();
        start_path();
        std::string_view base_path = base_->pathname();
        std::string_view first = base_path.substr(0, std::min<std::size_t>(base_path.size(), 3));
        if (!starts_with_windows_drive_letter(in_.substr(p_)) && first.size() == 3 &&
            (base_path.size() == 3 || base_path[3] == '/') &&
            is_normalized_windows_drive_letter(first.substr(1))) {
          out().append(first);
        }
      } else {
        set_empty_host();
      }
      return State::Path;

    case State::FileHost:
      return file_host();

    // https://url.spec.whatwg.org/#path-start-state
    case State::PathStart:
      start_path();
      if (special()) {
        if (c() == '/' || c() == '\\') ++p_;
        return State::Path;
      }
      if (override_ == Override::No && c() == '?') {
        ++p_;
        start_query();
        return State::Query;
      }
      if (override_ == Override::No && c() == '#') {
        ++p_;
        start_fragment();
        return State::Fragment;
      }
      if (c() != kEof) {
        if (c() == '/') ++p_;
        return State::Path;
      }
      if (override_ == Override::Yes && url_.host_kind_ == HostKind::None) out().push_back('/');
      return State::Done;

    case State::Path:
      return path_state();

    case State::OpaquePath:
      return opaque_path_state();

    // https://url.spec.whatwg.org/#query-state
    case State::Query: {
      std::size_t end = override_ == Override::Yes ? in_.size() : in_.find('#', p_);
      if (end == std::string_view::npos) end = in_.size();
      detail::append_percent_encoded(out(), in_.substr(p_, end - p_),
                                     special() ? detail::kSpecialQuerySet : detail::kQuerySet);
      p_ = end;
      if (c() == '#') {
        ++p_;
        start_fragment();
        return State::Fragment;
      }
      return State::Done;
    }

    // https://url.spec.whatwg.org/#fragment-state
    case State::Fragment:
      detail::append_percent_encoded(out(), in_.substr(p_), detail::kFragmentSet);
      p_ = in_.size();
      return State::Done;

    case State::Done:
      break;
  }
  return State::Done;
}

// https://url.spec.whatwg.org/#authority-state, #host-state and #port-state: the authority
// runs to the first terminator, so it is split with look-ahead instead of a buffer.
std::expected<Builder::State, ParseError> Builder::authority() {
  const bool is_special = special();
  std::size_t end = p_;
  while (end < in_.size()) {
    char ch = in_[end];
    if (ch == '/' || ch == '?' || ch == '#' || (is_special && ch == '\\')) break;
    ++end;
  }
  std::string_view authority = in_.substr(p_, end - p_);
  p_ = end;

  out().append("//");
  const std::uint32_t userinfo_start = size();
  std::string_view host_and_port = authority;
  std::size_t at_sign = authority.rfind('@');
  if (at_sign != std::string_view::npos) {
    // Every '@' but the last belongs to the userinfo and gets percent-encoded with it;
    // the first ':' splits username from password.
    std::string_view userinfo = authority.substr(0, at_sign);
    std::size_t colon = userinfo.find(':');
    detail::append_percent_encoded(out(), userinfo.substr(0, colon), detail::kUserinfoSet);
    url_.username_end_ = size();
    if (colon != std::string_view::npos) {
      out().push_back(':');
      detail::append_percent_encoded(out(), userinfo.substr(colon + 1), detail::kUserinfoSet);
      if (size() == url_.username_end_ + 1) out().pop_back();  // empty password
    }
    if (size() != userinfo_start) out().push_back('@');
    host_and_port = authority.substr(at_sign + 1);
    if (host_and_port.empty()) return std::unexpected(ParseError::MissingHost);
  } else {
    url_.username_end_ = size();
  }

  bool inside_brackets = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < host_and_port.size(); ++i) {
    char ch = host_and_port[i];
    if (ch == '[') inside_brackets = true;
    if (ch == ']') inside_brackets = false;
    if (ch == ':' && !inside_brackets) {
      colon = i;
      break;
    }
  }
  std::string_view host = host_and_port.substr(0, colon);
  if (host.empty() && (colon != std::string_view::npos || is_special)) {
    return std::unexpected(ParseError::MissingHost);
  }
  url_.host_start_ = size();
  auto kind = detail::parse_host(
      host, is_special ? detail::HostSyntax::Special : detail::HostSyntax::Opaque, out());
  if (!kind) return std::unexpected(ParseError::InvalidHost);
  url_.host_kind_ = *kind;
  url_.host_end_ = size();

  if (colon != std::string_view::npos) {
    std::string_view port = host_and_port.substr(colon + 1);
    std::uint32_t value = 0;
    for (char ch : port) {
      if (!is_ascii_digit(static_cast<unsigned char>(ch))) return std::unexpected(ParseError::InvalidPort);
      value = value * 10 + static_cast<std::uint32_t>(ch - '0');
      if (value > 65535) return std::unexpected(ParseError::InvalidPort);
    }
    if (!port.empty() && default_port(url_.scheme_type_) != value) {
      url_.port_ = static_cast<std::uint16_t>(value);
      out().push_back(':');
      append_number(out(), value);
    }
  }
  return State::PathStart;
}

// https://url.spec.whatwg.org/#file-host-state
std::expected<Builder::State, ParseError> Builder::file_host() {
  std::size_t end = p_;
  while (end < in_.size()) {
    char ch = in_[end];
    if (ch == '/' || ch == '\\' || ch == '?' || ch == '#') break;
    ++end;
  }
  std::string_view buffer = in_.substr(p_, end - p_);
  if (override_ == Override::No && is_windows_drive_letter(buffer)) {
    // "file://C:/x": the drive letter starts the path; the path state reads it again.
    set_empty_host();
    return State::Path;
  }
  p_ = end;
  if (buffer.empty()) {
    set_empty_host();
    return State::PathStart;
  }
  out().append("//");
  url_.username_end_ = url_.host_start_ = size();
  auto kind = detail::parse_host(buffer, detail::HostSyntax::Special, out());
  if (!kind) return std::unexpected(ParseError::InvalidHost);
  url_.host_kind_ = *kind;
  if (std::string_view(out()).substr(url_.host_start_) == "localhost") {
    out().resize(url_.host_start_);
    url_.host_kind_ = HostKind::Empty;
  }
  url_.host_end_ = size();
  return State::PathStart;
}

// https://url.spec.whatwg.org/#path-state: one segment per turn, written after a '/'.
Builder::State Builder::path_state() {
  start_path();
  const bool is_special = special();
  const bool stop_at_query = override_ == Override::No;
  while (true) {
    std::size_t end = p_;
    while (end < in_.size()) {
      char ch = in_[end];
      if (ch == '/' || (is_special && ch == '\\') || (stop_at_query && (ch == '?' || ch == '#'))) break;
      ++end;
    }
    const std::uint32_t slash = size();
    out().push_back('/');
    detail::append_percent_encoded(out(), in_.substr(p_, end - p_), detail::kPathSet);
    p_ = end;
    std::string_view segment = std::string_view(out()).substr(slash + 1);
    const bool slash_follows = c() == '/' || (is_special && c() == '\\');
    if (is_double_dot(segment)) {
      out().resize(slash);
      shorten_path();
      if (!slash_follows) out().push_back('/');
    } else if (is_single_dot(segment)) {
      out().resize(slash);
      if (!slash_follows) out().push_back('/');
    } else if (is_file() && slash == url_.path_start_ && is_windows_drive_letter(segment)) {
      out()[slash + 2] = ':';
    }
    if (slash_follows) {
      ++p_;
      continue;
    }
    if (c() == '?') {
      ++p_;
      start_query();
      return State::Query;
    }
    if (c() == '#') {
      ++p_;
      start_fragment();
      return State::Fragment;
    }
    return State::Done;
  }
}

// https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
Builder::State Builder::opaque_path_state() {
  std::size_t end = p_;
  while (end < in_.size() && in_[end] != '?' && in_[end] != '#') ++end;
  std::string_view text = in_.substr(p_, end - p_);
  p_ = end;
  // A space right before '?' or '#' is encoded so the path cannot end in a space that a
  // later removal of the query or fragment would expose.
  bool encode_last_space = c() != kEof && !text.empty() && text.back() == ' ';
  if (encode_last_space) text.remove_suffix(1);
  detail::append_percent_encoded(out(), text, detail::kC0ControlSet);
  if (encode_last_space) out().append("%20");
  if (c() == '?') {
    ++p_;
    start_query();
    return State::Query;
  }
  if (c() == '#') {
    ++p_;
    start_fragment();
    return State::Fragment;
  }
  return State::Done;
}

void Builder::finish() {
  start_path();
  // https://url.spec.whatwg.org/#url-serializing step 3: "/." keeps a path starting with
  // "//" from reading as an authority when there is no host.
  if (url_.host_kind_ == HostKind::None && !url_.opaque_path_ && path().starts_with("//")) {
    out().insert(url_.path_start_, "/.");
    url_.path_start_ += 2;
    if (url_.query_start_ != Url::kNone) url_.query_start_ += 2;
    if (url_.fragment_start_ != Url::kNone) url_.fragment_start_ += 2;
  }
}

// Path, query and fragment of an ordinary URL from p_ to the end of the input, false to
// give up. What needs no percent-encoding, including the '/', '?' and '#' between the
// components, is copied in one go, so most URLs take a single append here.
bool Builder::append_path_query_fragment() {
  const std::size_t n = in_.size();
  start_path();
  // Every path segment starts with '/', also the empty path of "https://h?q".
  std::size_t i = p_;
  if (i < n && in_[i] == '/') {
    ++i;
  } else {
    out().push_back('/');
  }
  std::size_t run = p_;      // first byte not written yet
  std::size_t segment = i;   // first byte of the current path segment
  const ByteTable* table = &kPathBytes;
  auto byte_class = [&](std::size_t at) { return (*table)[static_cast<unsigned char>(in_[at])]; };
  while (true) {
    // Four bytes a turn while they are all copied (kCopy is 0), then one by one.
    while (i + 4 <= n && (byte_class(i) | byte_class(i + 1) | byte_class(i + 2) | byte_class(i + 3)) == kCopy) i += 4;
    while (i < n && byte_class(i) == kCopy) ++i;
    const ByteClass kind = i < n ? byte_class(i) : kEnd;
    if (table == &kPathBytes && kind != kEncode) {
      // Percent-encoding leaves '.', '%', '2' and 'e' alone and never writes "%2E" (that
      // would take an encoded '.'), so the input's segment tells whether the href's is a
      // dot segment, which the state machine would resolve.
      std::string_view text = in_.substr(segment, i - segment);
      if (!text.empty() && (text[0] == '.' || text[0] == '%') && (is_single_dot(text) || is_double_dot(text))) {
        return false;
      }
      segment = i + 1;
    }
    switch (kind) {
      case kCopy:
      case kSlash:
        ++i;
        break;
      case kEncode:
        out().append(in_.data() + run, i - run);
        i += detail::append_percent_encoded_char(out(), in_.substr(i));
        run = i;
        break;
      case kQuestionMark:
        url_.query_start_ = size() + static_cast<std::uint32_t>(i - run);
        table = &kQueryBytes;
        ++i;
        break;
      case kNumberSign:
        url_.fragment_start_ = size() + static_cast<std::uint32_t>(i - run);
        table = &kFragmentBytes;
        ++i;
        break;
      case kUnusual:
        return false;
      case kEnd:
        out().append(in_.data() + run, n - run);
        p_ = n;
        return true;
    }
  }
}

// Most URLs are absolute http(s) URLs with a plain domain: this reads them in one pass and
// writes the same href and offsets as the state machine would. It gives up, and the caller
// runs the state machine from the start, on anything the state machine treats specially:
// tabs and newlines, backslashes, credentials, extra slashes, IP addresses, percent-encoded
// or non-ASCII hosts, "xn--" labels, odd ports, and "." or ".." path segments. Tested
// against the state machine on the web-platform-tests inputs and a set of ordinary URLs.
std::optional<Url> Builder::parse_ordinary(std::string_view input) {
  const std::size_t n = input.size();
  std::size_t colon = 0;
  // Special schemes are at most five letters long.
  while (colon < n && colon < 6 && is_ascii_alpha(static_cast<unsigned char>(input[colon]))) ++colon;
  if (colon == 0 || input.substr(colon, 3) != "://") return std::nullopt;

  // The host is found before anything is written, so giving up on the most common unusual
  // input, a non-ASCII host, costs little.
  const std::size_t host_begin = colon + 3;
  auto domain_byte = [&](std::size_t at) { return kDomainBytes[static_cast<unsigned char>(input[at])]; };
  std::size_t p = host_begin;
  // Four lowercase bytes a turn (kDomainLower is 0), then one by one.
  while (p + 4 <= n && (domain_byte(p) | domain_byte(p + 1) | domain_byte(p + 2) | domain_byte(p + 3)) == kDomainLower) {
    p += 4;
  }
  bool has_upper = false;
  while (p < n && domain_byte(p) != kNotDomain) {
    has_upper |= domain_byte(p) == kDomainUpper;
    ++p;
  }
  const std::string_view host = input.substr(host_begin, p - host_begin);
  int next = p < n ? static_cast<unsigned char>(input[p]) : kEof;
  if (host.empty() || host.back() == '.' ||
      (next != kEof && next != ':' && next != '/' && next != '?' && next != '#')) {
    return std::nullopt;
  }

  Builder b(input, nullptr, Override::No);
  std::string& out = b.out();
  out.reserve(n + 16);
  // Scheme, "://" and host in one copy, then lowercased in place: an ASCII domain is only
  // lowercased (host parser, domain to ASCII).
  out.append(input.data(), p);
  for (char& ch : std::span(out).first(colon)) ch = to_lower(ch);
  b.url_.scheme_end_ = static_cast<std::uint32_t>(colon);
  b.url_.scheme_type_ = classify_scheme(std::string_view(out).substr(0, colon));
  if (!b.special() || b.is_file()) return std::nullopt;  // file URLs have their own host rules
  b.url_.username_end_ = b.url_.host_start_ = static_cast<std::uint32_t>(host_begin);
  b.url_.host_end_ = static_cast<std::uint32_t>(p);
  b.url_.host_kind_ = HostKind::Domain;
  if (has_upper) {
    for (char& ch : std::span(out).subspan(host_begin)) ch = to_lower(ch);
  }
  std::string_view domain = std::string_view(out).substr(host_begin);
  // Every IPv4 number starts with a digit, so a last label that does not cannot make the
  // host an address.
  std::string_view last_label = domain.substr(domain.rfind('.') + 1);
  if (is_ascii_digit(static_cast<unsigned char>(last_label[0])) || domain.starts_with("xn--") ||
      domain.find(".xn--") != std::string_view::npos) {
    return std::nullopt;
  }

  b.p_ = p;
  if (next == ':') {
    std::size_t digits = ++b.p_;
    std::uint32_t value = 0;
    while (b.p_ < n && is_ascii_digit(static_cast<unsigned char>(input[b.p_]))) {
      value = value * 10 + static_cast<std::uint32_t>(input[b.p_] - '0');
      if (value > 65535) return std::nullopt;
      ++b.p_;
    }
    next = b.c();
    if (b.p_ == digits || (next != kEof && next != '/' && next != '?' && next != '#')) return std::nullopt;
    if (default_port(b.url_.scheme_type_) != value) {
      b.url_.port_ = static_cast<std::uint16_t>(value);
      out.push_back(':');
      append_number(out, value);
    }
  }
  if (!b.append_path_query_fragment()) return std::nullopt;
  return std::move(b.url_);
}

namespace {

// Leading and trailing C0 controls and spaces are stripped from any input; false when the
// rest is too long.
bool trim(std::string_view& input, const Url* base) {
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  input = input.substr(begin, end - begin);
  return input.size() + (base != nullptr ? base->href().size() : 0) <= kMaxInputSize;
}

std::expected<Url, ParseError> run_state_machine(std::string_view trimmed, const Url* base) {
  std::string storage;
  std::string_view cleaned = without_tabs_and_newlines(trimmed, storage);
  Builder builder(cleaned, base, Builder::Override::No);
  return builder.run(Builder::State::SchemeStart);
}

}  // namespace

std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
  if (!trim(input, base)) return std::unexpected(ParseError::TooLong);
  // An absolute URL with a scheme and "//" parses the same with or without a base.
  if (auto url = Builder::parse_ordinary(input)) return std::move(*url);
  return run_state_machine(input, base);
}

std::expected<Url, ParseError> detail::parse_with_state_machine(std::string_view input, const Url* base) {
  if (!trim(input, base)) return std::unexpected(ParseError::TooLong);
  return run_state_machine(input, base);
}

// ---- Accessors ----

bool Url::is_special() const { return scheme_type_ != kNotSpecial; }

std::string_view Url::username() const {
  if (host_kind_ == HostKind::None) return {};
  return substr(scheme_end_ + 3, username_end_);
}

std::string_view Url::password() const {
  if (host_kind_ == HostKind::None || username_end_ >= host_start_ || href_[username_end_] != ':') return {};
  return substr(username_end_ + 1, host_start_ - 1);
}

std::string_view Url::host() const { return substr(host_start_, port_ ? path_start_ : host_end_); }

std::string_view Url::port() const {
  if (!port_) return {};
  return substr(host_end_ + 1, path_start_);
}

std::uint32_t Url::path_end() const {
  if (query_start_ != kNone) return query_start_;
  if (fragment_start_ != kNone) return fragment_start_;
  return static_cast<std::uint32_t>(href_.size());
}

std::string_view Url::pathname() const { return substr(path_start_, path_end()); }

std::vector<std::string_view> Url::path_segments() const {
  std::vector<std::string_view> segments;
  if (opaque_path_) return segments;
  std::string_view path = pathname();
  while (!path.empty()) {
    path.remove_prefix(1);
    std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash);
  }
  return segments;
}

std::optional<std::string_view> Url::query() const {
  if (query_start_ == kNone) return std::nullopt;
  std::uint32_t end = fragment_start_ != kNone ? fragment_start_ : static_cast<std::uint32_t>(href_.size());
  return substr(query_start_ + 1, end);
}

std::optional<std::string_view> Url::fragment() const {
  if (fragment_start_ == kNone) return std::nullopt;
  return substr(fragment_start_ + 1, static_cast<std::uint32_t>(href_.size()));
}

std::string_view Url::search() const {
  auto q = query();
  if (!q || q->empty()) return {};
  return {q->data() - 1, q->size() + 1};
}

std::string_view Url::hash() const {
  auto f = fragment();
  if (!f || f->empty()) return {};
  return {f->data() - 1, f->size() + 1};
}

// https://url.spec.whatwg.org/#concept-url-origin
std::string Url::origin() const {
  switch (scheme_type_) {
    case kHttp: case kHttps: case kWs: case kWss: case kFtp: {
      std::string result(protocol());
      result.append("//");
      result.append(host());
      return result;
    }
    default:
      break;
  }
  if (scheme() == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner->scheme_type_ == kHttp || inner->scheme_type_ == kHttps)) return inner->origin();
  }
  return "null";
}

// ---- Setters ----

// https://url.spec.whatwg.org/#dom-url-protocol
SetOutcome Url::set_protocol(std::string_view value) {
  if (value.size() > kMaxInputSize) return SetOutcome::Ignored;
  std::string storage;
  value = without_tabs_and_newlines(value, storage);
  // Scheme start and scheme state with a state override, on value + ":".
  if (value.empty() || !is_ascii_alpha(static_cast<unsigned char>(value[0]))) return SetOutcome::Ignored;
  std::size_t i = 1;
  while (i < value.size() && (is_ascii_alnum(static_cast<unsigned char>(value[i])) || value[i] == '+' ||
                              value[i] == '-' || value[i] == '.')) {
    ++i;
  }
  if (i < value.size() && value[i] != ':') return SetOutcome::Ignored;
  std::string scheme;
  for (char ch : value.substr(0, i)) scheme.push_back(to_lower(ch));
  SchemeType type = classify_scheme(scheme);
  if ((type != kNotSpecial) != is_special()) return SetOutcome::Ignored;
  if ((has_credentials() || port_) && type == kFile) return SetOutcome::Ignored;
  if (scheme_type_ == kFile && host_kind_ == HostKind::Empty) return SetOutcome::Ignored;

  std::string href = scheme;
  std::uint32_t old_end = scheme_end_;
  auto shift = [&](std::uint32_t& offset, std::int64_t delta) {
    if (offset != kNone) offset = static_cast<std::uint32_t>(offset + delta);
  };
  std::int64_t delta = static_cast<std::int64_t>(scheme.size()) - old_end;
  if (port_ && port_ == default_port(type)) {
    // The port becomes the new scheme's default and is dropped.
    href.append(href_, old_end, host_end_ - old_end);
    href.append(href_, path_start_);
    std::int64_t port_delta = static_cast<std::int64_t>(host_end_) - path_start_;
    shift(path_start_, delta + port_delta);
    shift(query_start_, delta + port_delta);
    shift(fragment_start_, delta + port_delta);
    port_.reset();
  } else {
    href.append(href_, old_end);
    shift(path_start_, delta);
    shift(query_start_, delta);
    shift(fragment_start_, delta);
  }
  shift(username_end_, delta);
  shift(host_start_, delta);
  shift(host_end_, delta);
  scheme_end_ = static_cast<std::uint32_t>(scheme.size());
  scheme_type_ = type;
  href_ = std::move(href);
  return SetOutcome::Applied;
}

// https://url.spec.whatwg.org/#dom-url-pathname
SetOutcome Url::set_pathname(std::string_view value) {
  if (opaque_path_ || value.size() + href_.size() > kMaxInputSize) return SetOutcome::Ignored;
  std::string storage;
  value = without_tabs_and_newlines(value, storage);
  Builder builder(value, nullptr, Builder::Override::Yes);
  builder.start_with_prefix_of(*this);
  auto rebuilt = builder.run(Builder::State::PathStart);
  if (!rebuilt) return SetOutcome::Ignored;  // cannot happen from the path start state
  Url& url = *rebuilt;
  // The query and fragment stay as they were.
  std::uint32_t tail = path_end();
  std::int64_t delta = static_cast<std::int64_t>(url.href_.size()) - tail;
  url.href_.append(href_, tail);
  if (query_start_ != kNone) url.query_start_ = static_cast<std::uint32_t>(query_start_ + delta);
  if (fragment_start_ != kNone) url.fragment_start_ = static_cast<std::uint32_t>(fragment_start_ + delta);
  *this = std::move(url);
  return SetOutcome::Applied;
}

// https://url.spec.whatwg.org/#dom-url-search
SetOutcome Url::set_search(std::string_view value) {
  if (value.size() + href_.size() > kMaxInputSize) return SetOutcome::Ignored;
  std::uint32_t begin = path_end();
  std::uint32_t end = fragment_start_ != kNone ? fragment_start_ : static_cast<std::uint32_t>(href_.size());
  std::string replacement;
  if (!value.empty()) {
    if (value.front() == '?') value.remove_prefix(1);
    std::string storage;
    value = without_tabs_and_newlines(value, storage);
    replacement.push_back('?');
    detail::append_percent_encoded(replacement, value, is_special() ? detail::kSpecialQuerySet : detail::kQuerySet);
  }
  href_.replace(begin, end - begin, replacement);
  query_start_ = replacement.empty() ? kNone : begin;
  if (fragment_start_ != kNone) {
    fragment_start_ = static_cast<std::uint32_t>(fragment_start_ + replacement.size() - (end - begin));
  }
  return SetOutcome::Applied;
}

// https://url.spec.whatwg.org/#dom-url-hash
SetOutcome Url::set_hash(std::string_view value) {
  if (value.size() + href_.size() > kMaxInputSize) return SetOutcome::Ignored;
  std::uint32_t begin = fragment_start_ != kNone ? fragment_start_ : static_cast<std::uint32_t>(href_.size());
  href_.resize(begin);
  if (value.empty()) {
    fragment_start_ = kNone;
    return SetOutcome::Applied;
  }
  if (value.front() == '#') value.remove_prefix(1);
  std::string storage;
  value = without_tabs_and_newlines(value, storage);
  fragment_start_ = begin;
  href_.push_back('#');
  detail::append_percent_encoded(href_, value, detail::kFragmentSet);
  return SetOutcome::Applied;
}

}  // namespace zelko::url
