#include "windows/navigation_policy.hpp"

#include "windows/external_links.hpp"

namespace zelko {

bool is_local_asset(const BuildConfig& config, const url::Url& url) {
  const auto scheme = url.scheme();
  if (scheme == config.asset_scheme) return url.hostname() == "localhost";
  return (scheme == "http" || scheme == "https") && url.hostname() == config.asset_host;
}

platform::NavigationDecision navigation_policy(const BuildConfig& config,
                                               platform::Opener& opener,
                                               std::string_view url_text) {
  const auto url = url::parse(url_text);
  if (url && is_local_asset(config, *url)) return platform::NavigationDecision::Allow;
  if (url) open_external(opener, *url);
  return platform::NavigationDecision::Refuse;
}

void new_window_policy(platform::Opener& opener, std::string_view url_text) {
  if (const auto url = url::parse(url_text)) open_external(opener, *url);
}

}  // namespace zelko
