#pragma once
// Which links leave the application for the user's default handler, and handing them over.
#include "platform/opener.hpp"
#include "url/url.hpp"

namespace zelko {

inline constexpr std::string_view kExternalLinksTarget = "zelko_desktop_lib::external_links";

// Web and mail links without credentials.
bool can_open_external(const url::Url& url);

// Opens the link with the system opener when `can_open_external` allows it; otherwise does
// nothing. Never fails: an opener failure is logged.
void open_external(platform::Opener& opener, const url::Url& url);

}  // namespace zelko
