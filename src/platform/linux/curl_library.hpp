#pragma once
// libcurl opened at run time instead of linked: its TLS, SSH and LDAP libraries then cost
// nothing at exec, while the product page waits. Loaded and set up (libcurl's global init,
// OpenSSL's under it) once per process, on a thread started early so the first transfer
// finds it ready. Shared by the HTTP client and the downloader.
#include <curl/curl.h>

#include <atomic>
#include <expected>
#include <functional>
#include <string>

#include "platform/transfer_stop.hpp"

namespace zelko::platform {

// The libcurl functions this program calls.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_setopt) multi_setopt = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_socket_action) multi_socket_action = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
};

// Opens the library `file` names and finds every function of the table in it; the reason
// when it cannot. Never unloaded. The program's own copy is curl_library().
std::expected<CurlLibrary, std::string> load_curl(const char* file);

// Any thread: libcurl loaded and set up, or why it is not. The first caller does it (the
// others wait for it); the result stays for the life of the process.
const std::expected<CurlLibrary, std::string>& curl_library() noexcept;

// Only once curl_library() has succeeded.
inline const CurlLibrary& curl() noexcept { return *curl_library(); }

// Starts curl_library() on a thread of its own, once; the process waits for it at exit.
void start_loading_curl();

// Main thread: runs `then` at once when curl_library() has its result, and otherwise on the
// main loop once the loading thread (started if it was not) has it, so the main thread never
// waits for the library.
void when_curl_loaded(std::function<void()> then);

// libcurl calls its progress callback about once a second even while nothing arrives; a
// nonzero answer ends the transfer with CURLE_ABORTED_BY_CALLBACK.
inline int stop_asked(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

// Makes a transfer on `h` end once `stop` is set.
inline void end_on(CURL* h, const TransferStop& stop) noexcept {
  if (!stop) return;
  curl().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &stop_asked);
  curl().easy_setopt(h, CURLOPT_XFERINFODATA, stop.get());
  curl().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

inline bool stopped(const TransferStop& stop) noexcept { return stop && stop->load(); }

}  // namespace zelko::platform
