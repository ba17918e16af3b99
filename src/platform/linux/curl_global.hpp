#pragma once
// libcurl's process-wide set-up, and OpenSSL's under it, made at the first transfer instead
// of at start-up, so the product page does not wait for it. Shared by the HTTP client and
// the downloader.
#include <curl/curl.h>

namespace zelko::platform {

// The set-up's result; the set-up runs once per process. A function-local static is
// initialised once also when threads race for it, which covers libcurl versions whose
// curl_global_init is not thread-safe.
inline CURLcode curl_global_ready() noexcept {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  return init;
}

}  // namespace zelko::platform
