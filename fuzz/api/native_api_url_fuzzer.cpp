// libFuzzer target for the page-path policy. Beyond "no crash" it checks that every
// accepted path lies under the prefix and resolves onto the API base URL's scheme, host and
// port, without credentials and without a ".", ".." or empty segment (so no "//") in its
// path, with an href that re-parses to itself and no fragment; on the real bases also that
// the path lies under the base path and a query is there exactly when the input had a
// non-empty one. The first byte picks the environment; in Local, when its top bit is set,
// the input up to the first newline becomes ZELKO_DEV_API_PORT, so odd base URLs are
// explored too. The path is read from an exact-size heap copy, so ASan catches over-reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "api/endpoints.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  zelko::api::ApiEndpoints endpoints{zelko::ApiEnvironment::Production, "api.example.test",
                                     "staging.example.test:8443", "https://app.example.test"};
  switch (selector % 3) {
    case 0: endpoints.environment = zelko::ApiEnvironment::Production; break;
    case 1: endpoints.environment = zelko::ApiEnvironment::Staging; break;
    default: endpoints.environment = zelko::ApiEnvironment::Local; break;
  }
  const bool port_from_input =
      endpoints.environment == zelko::ApiEnvironment::Local && (selector & 0x80);
  if (port_from_input) {
    const std::size_t newline = rest.find('\n');
    std::string port(rest.substr(0, newline));
    port.resize(std::strlen(port.c_str()));  // the environment cannot hold a NUL
    setenv(zelko::api::kDevApiPortVariable, port.c_str(), 1);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
  } else {
    unsetenv(zelko::api::kDevApiPortVariable);
  }

  auto buffer = std::make_unique<char[]>(rest.size());
  if (!rest.empty()) std::memcpy(buffer.get(), rest.data(), rest.size());
  const std::string_view path(buffer.get(), rest.size());

  const auto result = zelko::api::native_api_url(path, endpoints);
  if (!result) return 0;

  const auto base = zelko::url::parse(zelko::api::api_base_url(endpoints));
  check(base.has_value());
  check(path.starts_with(zelko::api::kApiPathPrefix));
  check(result->scheme() == base->scheme());
  check(result->host_kind() == base->host_kind());
  check(result->hostname() == base->hostname());
  check(result->port_number() == base->port_number());
  check(!result->has_credentials());
  // Dot segments also in the spellings a server decodes ("%2e", "%2E").
  for (const std::string_view segment : result->path_segments()) {
    std::string lower(segment);
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    check(!lower.empty());
    check(lower != "." && lower != ".." && lower != "%2e" && lower != "%2e%2e" &&
          lower != ".%2e" && lower != "%2e.");
  }
  check(result->pathname().find("//") == std::string_view::npos);
  const auto reparsed = zelko::url::parse(result->href());
  check(reparsed.has_value() && reparsed->href() == result->href());
  check(!result->fragment().has_value());
  // A local port value holding "/", "\\" or "?" smuggles a path or query into the base: the
  // parser then turns a remainder such as "\n/x" into an absolute path that leaves that path,
  // and a blank remainder resolves to the base with its query (never off the host). Real
  // bases have the path "/" and no query, so these checks are for them.
  if (port_from_input) return 0;
  check(result->pathname().starts_with(base->pathname()));
  const std::size_t mark = path.find('?');
  const bool wants_query = mark != std::string_view::npos && mark + 1 < path.size();
  check(result->query().has_value() == wants_query);

  return 0;
}
