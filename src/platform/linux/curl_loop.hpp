#pragma once
// Transfers on one libcurl multi handle, driven by the GLib main loop: the sockets libcurl
// uses are polled by one main-loop source and its timer is a main-loop timeout, so any
// number of transfers run at once on the main thread with no thread per transfer, share one
// connection cache, and multiplex over HTTP/2 where the server speaks it.
#include <curl/curl.h>
#include <glib.h>

#include <functional>
#include <map>

namespace zelko::platform {

class CurlLoop {
 public:
  // Main thread, once curl_library() has succeeded.
  CurlLoop();
  // Removes the transfers still running without calling their `done`.
  ~CurlLoop();
  CurlLoop(const CurlLoop&) = delete;
  CurlLoop& operator=(const CurlLoop&) = delete;

  static constexpr int kKeptConnections = 16;

  // Main thread, not from inside a libcurl callback. Starts the transfer set up on `h` at
  // once; `done` is called once, on the main thread, with its result, after `h` has left
  // the loop (the caller may then reuse or free it); it may add transfers, but not destroy
  // the loop. False when libcurl refuses the handle; `done` is then never called.
  bool add(CURL* h, std::function<void(CURLcode)> done);

 private:
  struct Source;
  static int on_socket(CURL* h, curl_socket_t s, int what, void* self, void* socket_data) noexcept;
  static int on_timer(CURLM* multi, long timeout_ms, void* self) noexcept;
  static int on_close(void* self, curl_socket_t s) noexcept;
  static gboolean on_ready(GSource* source, GSourceFunc, gpointer) noexcept;
  static gboolean on_timeout(gpointer self) noexcept;
  void ready() noexcept;
  void arm(long timeout_ms) noexcept;
  void forget(curl_socket_t s) noexcept;
  void act(curl_socket_t s, int events) noexcept;

  // A socket of the loop. libcurl stops watching a connection between transfers; it then
  // stays polled for nothing (events 0), so the next transfer on it changes what is polled
  // without adding or removing a descriptor, which would wake the whole main loop. It goes
  // when libcurl closes it, or when it hangs up while idle.
  struct Watch {
    gpointer tag = nullptr;
    int what = CURL_POLL_REMOVE;  // the CURL_POLL_* libcurl asked for
  };

  CURLM* multi_ = nullptr;
  GSource* source_ = nullptr;
  bool closing_ = false;
  bool adding_ = false;
  // libcurl's deadline, and the timeout set for it: one set for an earlier deadline stays,
  // and sets the next when it fires.
  static constexpr gint64 kNoDeadline = G_MAXINT64;
  gint64 deadline_ = kNoDeadline;
  guint timer_ = 0;
  gint64 timer_due_ = 0;
  std::map<curl_socket_t, Watch> watches_;
  std::map<CURL*, std::function<void(CURLcode)>> running_;
};

}  // namespace zelko::platform
