#include "pages/access.hpp"

#include "url/url.hpp"
#include "windows/navigation_policy.hpp"

namespace zelko::pages {

ContentOrigin classify_origin(const BuildConfig& config, std::string_view page_url) {
  const auto url = url::parse(page_url);
  if (!url) return ContentOrigin::Other;
  if (is_local_asset(config, *url)) return ContentOrigin::Local;
  if (url->origin() == config.web_app_origin) return ContentOrigin::WebApp;
  return ContentOrigin::Other;
}

std::expected<void, std::string> check_access(const BuildConfig& config,
                                              std::string_view window_label,
                                              std::string_view page_url,
                                              std::string_view permission,
                                              std::string_view what) {
  if (config.allows(window_label, classify_origin(config, page_url), permission)) return {};
  return std::unexpected(std::string(what) + " is not allowed for this window and page");
}

}  // namespace zelko::pages
