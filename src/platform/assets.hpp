#pragma once
// What the local asset origin answers for a request: an embedded file by its exact
// relative path, or 404. Nothing outside the embedded set is reachable.
#include <span>
#include <string_view>

#include "util/embedded.hpp"

namespace zelko::platform {

struct AssetResponse {
  int status = 404;
  std::string_view content_type;  // with "; charset=utf-8" for text
  std::string_view body;
};

// `host` and `path` as the request URL carries them; the only host served is "localhost".
AssetResponse resolve_asset(std::span<const EmbeddedFile> files, std::string_view host,
                            std::string_view path);

}  // namespace zelko::platform
