#pragma once
// The product window shows only the embedded pages: every other navigation, and every
// request for a new window, is refused and handed to the system opener when it is a web or
// mail link.
#include <string_view>

#include "core/build_config.hpp"
#include "platform/host.hpp"
#include "platform/opener.hpp"
#include "url/url.hpp"

namespace zelko {

// The local asset origin: the asset scheme on "localhost". Port, path, query and fragment
// do not matter.
bool is_local_asset(const BuildConfig& config, const url::Url& url);

platform::NavigationDecision navigation_policy(const BuildConfig& config,
                                               platform::Opener& opener,
                                               std::string_view url_text);

void new_window_policy(platform::Opener& opener, std::string_view url_text);

// The fallback shell keeps to its own page (any query or fragment of it): a dropped link or
// a menu entry must not load anything else in it. Nothing is handed to the opener either.
platform::NavigationDecision shell_navigation_policy(const BuildConfig& config,
                                                     std::string_view url_text);

}  // namespace zelko
