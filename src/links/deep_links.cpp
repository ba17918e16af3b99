#include "links/deep_links.hpp"

#include <algorithm>
#include <vector>

#include "core/app.hpp"
#include "links/passkey_handoff.hpp"
#include "url/url.hpp"
#include "util/ascii.hpp"
#include "util/log.hpp"
#include "util/task_pool.hpp"

namespace zelko {
namespace {

constexpr std::size_t kSecretLength = 43;

bool is_base64url_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_';
}

std::optional<url::Url> parse_link(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed || parsed->scheme() != kLinkScheme) return std::nullopt;
  return std::move(*parsed);
}

// The host, then the path's segments, without empty ones; still percent-encoded. An opaque
// path ("zelko:rooms") gives none.
std::vector<std::string_view> components(const url::Url& link) {
  std::vector<std::string_view> out;
  if (!link.hostname().empty()) out.push_back(link.hostname());
  if (link.has_opaque_path()) return out;
  for (const auto segment : link.path_segments())
    if (!segment.empty()) out.push_back(segment);
  return out;
}

bool is_passkey_word(std::string_view component) {
  return ascii_lowercase(component) == "passkey";
}

}  // namespace

bool is_link(std::string_view text) { return parse_link(text).has_value(); }

bool is_secret(std::string_view text) {
  return text.size() == kSecretLength && std::ranges::all_of(text, is_base64url_char);
}

bool is_link_name(std::string_view text) {
  return !text.empty() && text.size() <= kMaxNameLength &&
         std::ranges::all_of(text, [](char c) { return is_base64url_char(c) || c == '.'; });
}

std::optional<PasskeyLink> passkey_link(std::string_view text) {
  const auto link = parse_link(text);
  if (!link) return std::nullopt;
  const auto parts = components(*link);
  if (parts.empty() || !is_passkey_word(parts.front())) return std::nullopt;

  PasskeyLink out;
  if (parts.size() != 1) return out;
  if (!link->username().empty() || !link->password().empty() || link->port_number() ||
      link->fragment())
    return out;
  // Decoded as a form: what is checked is the value the exchange will carry.
  const auto pairs = url::parse_form_urlencoded(link->query().value_or(""));
  if (pairs.size() != 1 || pairs.front().first != "code" || !is_secret(pairs.front().second))
    return out;
  out.code = pairs.front().second;
  return out;
}

std::optional<NativeIntent> deep_link_intent(std::string_view text) {
  const auto link = parse_link(text);
  if (!link) return std::nullopt;
  const auto parts = components(*link);
  if (parts.empty()) return std::nullopt;
  std::string name = ascii_lowercase(parts[0]);
  if (!is_link_name(name) || name == "passkey") return std::nullopt;
  std::optional<std::string> reference;
  if (parts.size() > 1) {
    if (!is_link_name(parts[1])) return std::nullopt;
    reference = std::string(parts[1]);
  }
  return intent::Place{std::move(name), std::move(reference)};
}

void route_link(App& app, std::string_view text) {
  if (const auto passkey = passkey_link(text)) {
    log::info("passkey hand-off returned");
    if (passkey->code)
      app.services.tasks.spawn([&app, code = *passkey->code] { redeem(app, code); });
    return;
  }
  if (auto place = deep_link_intent(text)) dispatch_intent(app, std::move(*place));
}

}  // namespace zelko
