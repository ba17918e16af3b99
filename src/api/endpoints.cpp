#include "api/endpoints.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace zelko::api {
namespace {

constexpr std::string_view kInvalidPath = "The native API path is not valid";
constexpr std::string_view kOutsideBoundary = "The native API path is outside the Zelko API boundary";
constexpr std::string_view kInvalidBase = "The native API base URL is invalid";
constexpr std::string_view kInvalidHeaderName = "A native API header name is not valid";
constexpr std::string_view kInvalidHeaderValue = "A native API header value is not valid";
constexpr std::string_view kInvalidOrigin = "The configured API origin is not a valid header value";

// In the order of their length.
constexpr std::array<std::string_view, 6> kAllowedRequestHeaders = {
    "range", "accept", "content-type", "if-none-match", "idempotency-key", "if-modified-since"};

// In ascending byte order, which is also the order of the map handed to the page.
constexpr std::array<std::string_view, 11> kForwardedResponseHeaders = {
    "accept-ranges", "cache-control", "content-disposition", "content-range",
    "content-type",  "etag",          "last-modified",       "pragma",
    "retry-after",   "vary",          "x-content-type-options"};

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// An HTTP token (RFC 9110 tchar).
bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Names only: no empty, "." or ".." piece (a trailing "/" leaves an empty one), and no
// encoded dot, slash or backslash that a server might decode into one.
bool is_unsafe_segment(std::string_view piece) {
  if (piece.empty() || piece == "." || piece == "..") return true;
  const std::string lower = ascii_lowercase(piece);
  for (std::string_view escape : {"%2e", "%2f", "%5c"})
    if (lower.find(escape) != std::string::npos) return true;
  return false;
}

bool is_invalid_remainder(std::string_view remainder) {
  if (remainder.empty() || remainder.find("//") != std::string_view::npos) return true;
  // The URL parser trims spaces from both ends of what it is given.
  if (remainder.front() == ' ' || remainder.back() == ' ') return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = remainder.find('/', start);
    const std::string_view piece =
        remainder.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (is_unsafe_segment(piece)) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// Text the URL parser would silently change: it drops tab, LF and CR anywhere and trims C0
// controls and spaces at both ends, so checks on the text would not see what is requested.
bool has_text_the_parser_rewrites(std::string_view input) {
  if (!input.empty() && (input.front() == ' ' || input.back() == ' ')) return true;
  return std::ranges::any_of(input, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

bool is_header_value(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

ApiEndpoints api_endpoints(const BuildConfig& config) {
  return {config.api_environment, std::string(config.api_host_production),
          std::string(config.api_host_staging), std::string(config.web_app_origin)};
}

std::string api_base_url(const ApiEndpoints& endpoints) {
  switch (endpoints.environment) {
    case ApiEnvironment::Staging:
      return "https://" + endpoints.host_staging + "/";
    case ApiEnvironment::Production:
      return "https://" + endpoints.host_production + "/";
    case ApiEnvironment::Local:
      break;
  }
  // Read on every call so a developer can move the local API without rebuilding.
  const char* port = std::getenv(kDevApiPortVariable);
  if (port == nullptr || !is_valid_utf8(port)) return "http://127.0.0.1:8000/";
  return "http://127.0.0.1:" + std::string(port) + "/";
}

std::string api_app_origin(const ApiEndpoints& endpoints) { return endpoints.web_app_origin; }

bool is_api_request_url(const url::Url& resolved, const url::Url& base) {
  if (resolved.scheme() != base.scheme() || resolved.host_kind() != base.host_kind() ||
      resolved.hostname() != base.hostname() || resolved.port_number() != base.port_number())
    return false;
  // Credentials in the URL would reach the service as an authorization header.
  if (resolved.has_credentials() || resolved.has_opaque_path()) return false;
  return std::ranges::none_of(resolved.path_segments(), is_unsafe_segment);
}

std::expected<url::Url, std::string> native_api_url(std::string_view path,
                                                    const ApiEndpoints& endpoints) {
  // NOTE: this runs before the "#", backslash and NUL check and the prefix check, so a path
  // the parser would rewrite fails as not valid rather than as outside the boundary.
  if (has_text_the_parser_rewrites(path)) return fail(kInvalidPath);
  if (path.find_first_of(std::string_view("#\\\0", 3)) != std::string_view::npos)
    return fail(kInvalidPath);

  std::string_view query;
  if (const std::size_t mark = path.find('?'); mark != std::string_view::npos) {
    query = path.substr(mark + 1);
    path = path.substr(0, mark);
  }
  if (!path.starts_with(kApiPathPrefix)) return fail(kOutsideBoundary);
  const std::string_view remainder = path.substr(kApiPathPrefix.size());
  if (is_invalid_remainder(remainder)) return fail(kInvalidPath);

  const auto base = url::parse(api_base_url(endpoints));
  if (!base) return fail(kInvalidBase);
  auto resolved = url::parse(remainder, &*base);
  // The checks above are on the page's text; this one is on the URL that is requested.
  if (!resolved || !is_api_request_url(*resolved, *base)) return fail(kInvalidPath);

  // The search setter drops one leading "?", so give it one: a query of "?a" stays "?a".
  if (!query.empty()) resolved->set_search("?" + std::string(query));
  return std::move(*resolved);
}

std::expected<HeaderSet, std::string> native_api_headers(
    const std::map<std::string, std::string>& page_headers, const ApiEndpoints& endpoints) {
  HeaderSet headers;
  // std::map visits names in ascending byte order, so of "Accept" and "accept" the latter wins.
  for (const auto& [page_name, value] : page_headers) {
    std::string name = ascii_lowercase(page_name);
    if (std::find(kAllowedRequestHeaders.begin(), kAllowedRequestHeaders.end(), name) ==
        kAllowedRequestHeaders.end())
      continue;
    if (!is_header_name(name)) return fail(kInvalidHeaderName);
    if (!is_header_value(value)) return fail(kInvalidHeaderValue);
    auto stored = std::find_if(headers.begin(), headers.end(),
                               [&](const auto& entry) { return entry.first == name; });
    if (stored != headers.end())
      stored->second = value;
    else
      headers.emplace_back(std::move(name), value);
  }
  std::string origin = api_app_origin(endpoints);
  if (!is_header_value(origin)) return fail(kInvalidOrigin);
  headers.emplace_back("origin", std::move(origin));
  return headers;
}

HeaderMap native_api_response_headers(const HeaderSet& response_headers) {
  HeaderMap forwarded;
  for (std::string_view name : kForwardedResponseHeaders) {
    const auto first = std::find_if(response_headers.begin(), response_headers.end(),
                                    [&](const auto& entry) { return entry.first == name; });
    if (first != response_headers.end() && is_visible_ascii_or_tab(first->second))
      forwarded.emplace(name, first->second);
  }
  return forwarded;
}

std::expected<std::string, std::string> realtime_url(const ApiEndpoints& endpoints) {
  auto address = url::parse(api_base_url(endpoints));
  if (!address) return fail(kInvalidBase);
  const bool secure = address->scheme() == "https";
  (void)address->set_pathname("/realtime");
  (void)address->set_protocol(secure ? "wss" : "ws");
  return std::string(address->href());
}

}  // namespace zelko::api
