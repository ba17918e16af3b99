#pragma once
// Which window, showing content of which origin, may make a call: the access grants,
// checked before a call reaches the command table.
#include <expected>
#include <string>
#include <string_view>

#include "core/build_config.hpp"

namespace zelko::pages {

// Local content is the embedded pages (the asset scheme on "localhost"); the web-app origin
// is the configured one; everything else is Other.
ContentOrigin classify_origin(const BuildConfig& config, std::string_view page_url);

// The page-facing refusal when no grant covers the permission.
std::expected<void, std::string> check_access(const BuildConfig& config,
                                              std::string_view window_label,
                                              std::string_view page_url,
                                              std::string_view permission,
                                              std::string_view what);

}  // namespace zelko::pages
