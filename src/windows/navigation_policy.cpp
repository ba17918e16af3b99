#include "windows/navigation_policy.hpp"

#include "windows/external_links.hpp"

namespace zelko {

bool is_local_asset(const BuildConfig& config, const url::Url& url) {
  return url.scheme() == config.asset_scheme && url.hostname() == "localhost";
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

platform::NavigationDecision shell_navigation_policy(const BuildConfig& config,
                                                     std::string_view url_text) {
  const auto url = url::parse(url_text);
  const auto page = config.shell_window.page.substr(0, config.shell_window.page.find('?'));
  const bool own_page = url && is_local_asset(config, *url) && url->pathname().starts_with('/') &&
                        url->pathname().substr(1) == page;
  return own_page ? platform::NavigationDecision::Allow : platform::NavigationDecision::Refuse;
}

}  // namespace zelko
