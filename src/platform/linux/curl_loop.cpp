#include "platform/linux/curl_loop.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/linux/curl_library.hpp"

namespace zelko::platform {

struct CurlLoop::Source {
  GSource base;
  CurlLoop* loop;
};

namespace {

// Every socket is polled for reading, also between transfers, and for writing only while
// libcurl asks: a request on a kept connection then changes nothing in what the main loop
// polls (each change wakes the whole loop once more).
GIOCondition condition_for(int what) {
  return GIOCondition(G_IO_IN | ((what & CURL_POLL_OUT) ? G_IO_OUT : 0));
}

}  // namespace

CurlLoop::CurlLoop() : multi_(curl().multi_init()) {
  // No prepare or check: the source is ready whenever one of its descriptors is.
  static GSourceFuncs funcs = {.prepare = nullptr,
                               .check = nullptr,
                               .dispatch = &CurlLoop::on_ready,
                               .finalize = nullptr,
                               .closure_callback = nullptr,
                               .closure_marshal = nullptr};
  source_ = g_source_new(&funcs, sizeof(Source));
  reinterpret_cast<Source*>(source_)->loop = this;
  g_source_set_name(source_, "curl-loop");
  g_source_attach(source_, nullptr);
  curl().multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlLoop::on_socket);
  curl().multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl().multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlLoop::on_timer);
  curl().multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  // Connections kept open between transfers: enough for the service's calls over HTTP/1.1,
  // and over HTTP/2 one carries them all. Each stays polled while it is kept.
  curl().multi_setopt(multi_, CURLMOPT_MAXCONNECTS, long(kKeptConnections));
}

CurlLoop::~CurlLoop() {
  // libcurl still reports sockets and timers, and closes its connections, while its handles
  // leave: from here on nothing is watched and every socket is just closed.
  closing_ = true;
  for (const auto& [h, done] : running_) curl().multi_remove_handle(multi_, h);
  running_.clear();
  curl().multi_cleanup(multi_);
  if (timer_) g_source_remove(timer_);
  g_source_destroy(source_);
  g_source_unref(source_);
}

bool CurlLoop::add(CURL* h, std::function<void(CURLcode)> done) {
  const auto [at, added] = running_.emplace(h, std::move(done));
  if (!added) return false;
  // The loop's connections are closed through it, so no descriptor it polls is closed
  // under it. The setting goes with each connection the handle opens.
  curl().easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &CurlLoop::on_close);
  curl().easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this);
  // libcurl answers with a 0 ms timer: the request goes out now instead, not on the next
  // turn of the loop.
  adding_ = true;
  const CURLMcode added_code = curl().multi_add_handle(multi_, h);
  adding_ = false;
  if (added_code != CURLM_OK) {
    running_.erase(at);
    return false;
  }
  act(CURL_SOCKET_TIMEOUT, 0);
  // libcurl sets its next deadline while it acts; should it not, the one it asked for
  // while the handle was added still holds.
  if (deadline_ != kNoDeadline && (!timer_ || timer_due_ > deadline_))
    arm(long(std::max<gint64>(0, (deadline_ - g_get_monotonic_time() + 999) / 1000)));
  return true;
}

int CurlLoop::on_socket(CURL*, curl_socket_t s, int what, void* self, void*) noexcept {
  auto* loop = static_cast<CurlLoop*>(self);
  if (loop->closing_) return 0;
  auto it = loop->watches_.find(s);
  if (it == loop->watches_.end()) {
    if (what == CURL_POLL_REMOVE) return 0;
    try {
      it = loop->watches_.emplace(s, Watch{}).first;
    } catch (...) {
      return -1;  // libcurl ends the transfers on this socket
    }
    it->second.tag = g_source_add_unix_fd(loop->source_, s, condition_for(what));
  } else if (condition_for(it->second.what) != condition_for(what)) {
    g_source_modify_unix_fd(loop->source_, it->second.tag, condition_for(what));
  }
  it->second.what = what;
  return 0;
}

int CurlLoop::on_close(void* self, curl_socket_t s) noexcept {
  static_cast<CurlLoop*>(self)->forget(s);
  return ::close(s);
}

void CurlLoop::forget(curl_socket_t s) noexcept {
  const auto it = watches_.find(s);
  if (it == watches_.end()) return;
  if (!closing_) g_source_remove_unix_fd(source_, it->second.tag);
  watches_.erase(it);
}

int CurlLoop::on_timer(CURLM*, long timeout_ms, void* self) noexcept {
  auto* loop = static_cast<CurlLoop*>(self);
  if (loop->closing_) return 0;
  if (timeout_ms < 0) {
    // The timeout set stays and finds nothing to do: removing it would wake the loop.
    loop->deadline_ = kNoDeadline;
    return 0;
  }
  loop->deadline_ = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
  if (loop->adding_) return 0;  // `add` acts at once
  // A later deadline than the timeout set waits for it to fire, which sets the next.
  if (loop->timer_ && loop->timer_due_ <= loop->deadline_) return 0;
  loop->arm(timeout_ms);
  return 0;
}

void CurlLoop::arm(long timeout_ms) noexcept {
  if (timer_) g_source_remove(std::exchange(timer_, 0));
  timer_due_ = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
  timer_ = g_timeout_add(guint(timeout_ms), &CurlLoop::on_timeout, this);
}

gboolean CurlLoop::on_ready(GSource* source, GSourceFunc, gpointer) noexcept {
  reinterpret_cast<Source*>(source)->loop->ready();
  return G_SOURCE_CONTINUE;
}

void CurlLoop::ready() noexcept {
  // What each socket reported, read before libcurl acts on any (which may change them).
  std::vector<std::pair<curl_socket_t, GIOCondition>> reported;
  try {
    for (const auto& [s, watch] : watches_)
      if (const GIOCondition c = g_source_query_unix_fd(source_, watch.tag)) reported.emplace_back(s, c);
  } catch (...) {
    return;  // out of memory: polled again on the next turn
  }
  for (const auto& [s, condition] : reported) {
    const auto it = watches_.find(s);
    if (it == watches_.end()) continue;
    if (it->second.what == CURL_POLL_REMOVE) {
      // An idle connection with something to read: the server closed it, or sent what
      // libcurl reads once it uses the connection again. Polled no more till then.
      g_source_remove_unix_fd(source_, it->second.tag);
      watches_.erase(it);
      continue;
    }
    int events = 0;
    if (condition & (G_IO_IN | G_IO_HUP)) events |= CURL_CSELECT_IN;
    if (condition & G_IO_OUT) events |= CURL_CSELECT_OUT;
    if (condition & (G_IO_ERR | G_IO_NVAL)) events |= CURL_CSELECT_ERR;
    act(s, events);
  }
}

gboolean CurlLoop::on_timeout(gpointer self) noexcept {
  auto* loop = static_cast<CurlLoop*>(self);
  loop->timer_ = 0;  // this one ends; the next is set below or while libcurl acts
  if (loop->deadline_ == kNoDeadline) return G_SOURCE_REMOVE;
  if (const gint64 wait = loop->deadline_ - g_get_monotonic_time(); wait > 0) {
    loop->arm(long((wait + 999) / 1000));
    return G_SOURCE_REMOVE;
  }
  loop->deadline_ = kNoDeadline;
  loop->act(CURL_SOCKET_TIMEOUT, 0);
  return G_SOURCE_REMOVE;
}

void CurlLoop::act(curl_socket_t s, int events) noexcept {
  int running = 0;
  curl().multi_socket_action(multi_, s, events, &running);

  // Every finished transfer leaves the loop before any `done` runs, so a `done` may start
  // new transfers.
  std::vector<std::pair<std::function<void(CURLcode)>, CURLcode>> finished;
  int left = 0;
  while (CURLMsg* message = curl().multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* h = message->easy_handle;
    const CURLcode code = message->data.result;
    curl().multi_remove_handle(multi_, h);
    if (auto node = running_.extract(h)) {
      try {
        finished.emplace_back(std::move(node.mapped()), code);
      } catch (...) {
        // Out of memory: this transfer's caller is not told; the others still are.
      }
    }
  }
  for (auto& [done, code] : finished) {
    try {
      done(code);
    } catch (...) {
      // A caller's failure stays its own; the loop goes on.
    }
  }
}

}  // namespace zelko::platform
