#include "windows/external_links.hpp"

#include "util/log.hpp"

namespace zelko {

bool can_open_external(const url::Url& url) {
  const auto scheme = url.scheme();
  return (scheme == "http" || scheme == "https" || scheme == "mailto") && url.username().empty() &&
         url.password().empty();
}

void open_external(platform::Opener& opener, const url::Url& url) {
  if (!can_open_external(url)) return;
  opener.open_uri(std::string(url.href()), [](platform::Status outcome) {
    if (!outcome) log::warn("Could not open external link: " + outcome.error(), kExternalLinksTarget);
  });
}

}  // namespace zelko
