#pragma once
// Where the product's API service lives and which requests the shell makes for a page:
// the base URL of the build's API environment, the web-app origin, page paths turned into
// absolute URLs, and the request and response headers a page may set and see. Every native
// call to the API goes through here, so this is the boundary between page input and the
// network. All functions are pure apart from reading ZELKO_DEV_API_PORT for the local base.
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/build_config.hpp"
#include "url/url.hpp"

namespace zelko::api {

// The build's API settings, passed explicitly so tests can use their own hosts.
struct ApiEndpoints {
  ApiEnvironment environment = ApiEnvironment::Local;
  std::string host_production;
  std::string host_staging;
  std::string web_app_origin;  // "https://host", no trailing slash
};

ApiEndpoints api_endpoints(const BuildConfig& config);

// Request or response headers in order: lower-case names to byte-string values; a name may
// repeat.
using HeaderSet = std::vector<std::pair<std::string, std::string>>;
// Headers handed to a page: unique names sorted in ascending byte order.
using HeaderMap = std::map<std::string, std::string>;

inline constexpr std::string_view kApiPathPrefix = "/api/zelko/";
inline constexpr const char* kDevApiPortVariable = "ZELKO_DEV_API_PORT";

// Always ends in "/". For Local, ZELKO_DEV_API_PORT is read on every call and inserted as
// it is (8000 when unset or not valid UTF-8).
std::string api_base_url(const ApiEndpoints& endpoints);

std::string api_app_origin(const ApiEndpoints& endpoints);

// A page-side path under "/api/zelko/", with an optional "?query", as an absolute URL on
// the API base URL's scheme, host and port. Text the URL parser would rewrite (controls
// anywhere, a space at either end) is refused before anything else.
std::expected<url::Url, std::string> native_api_url(std::string_view path,
                                                    const ApiEndpoints& endpoints);

// Whether a resolved URL may be requested for a page: on `base`'s scheme, host and port,
// without credentials, and with a path of names only (no empty, "." or ".." segment, no
// encoded dot, slash or backslash).
bool is_api_request_url(const url::Url& resolved, const url::Url& base);

// Whether `value` can be sent as a header value: no control byte but tab, no DEL; bytes
// from 0x80 up are allowed.
bool is_header_value(std::string_view value);

// The allowed page headers (names lower-cased, later spellings win) plus `origin`.
std::expected<HeaderSet, std::string> native_api_headers(
    const std::map<std::string, std::string>& page_headers, const ApiEndpoints& endpoints);

// The forwarded response headers: the first value of each, when it is visible ASCII or tab.
HeaderMap native_api_response_headers(const HeaderSet& response_headers);

// The realtime (WebSocket) address: the API base URL with path "/realtime" and scheme wss
// for https, ws otherwise. Fails only when a malformed ZELKO_DEV_API_PORT breaks the local
// base URL.
std::expected<std::string, std::string> realtime_url(const ApiEndpoints& endpoints);

}  // namespace zelko::api
