#pragma once
// libcurl's process-wide set-up, and OpenSSL's under it, made at the first transfer instead
// of at start-up, so the product page does not wait for it. Shared by the HTTP client and
// the downloader.
#include <curl/curl.h>

#include <atomic>

#include "platform/transfer_stop.hpp"

namespace zelko::platform {

// The set-up's result; the set-up runs once per process. A function-local static is
// initialised once also when threads race for it, which covers libcurl versions whose
// curl_global_init is not thread-safe.
inline CURLcode curl_global_ready() noexcept {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  return init;
}

// libcurl calls its progress callback about once a second even while nothing arrives; a
// nonzero answer ends the transfer with CURLE_ABORTED_BY_CALLBACK.
inline int stop_asked(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

// Makes a transfer on `h` end once `stop` is set.
inline void end_on(CURL* h, const TransferStop& stop) noexcept {
  if (!stop) return;
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &stop_asked);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, stop.get());
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

inline bool stopped(const TransferStop& stop) noexcept { return stop && stop->load(); }

}  // namespace zelko::platform
