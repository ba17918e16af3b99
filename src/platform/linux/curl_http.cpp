// The HTTP client on libcurl. Blocking sends borrow a pooled easy handle, so connections
// stay open between requests and any number of threads can send at once; started requests
// run together on the main loop's multi handle, whose connection cache they share.
#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/http.hpp"
#include "platform/linux/curl_library.hpp"
#include "platform/linux/curl_loop.hpp"

namespace zelko::platform {
namespace {

struct HandleDeleter {
  void operator()(CURL* h) const noexcept { curl().easy_cleanup(h); }
};
using Handle = std::unique_ptr<CURL, HandleDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl().slist_free_all(l); }
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The code of a status line ("HTTP/1.1 200 OK", "HTTP/2 204"), 0 when there is none.
int status_code(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int code = 0;
  for (char c : line.substr(space + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

// What one transfer gathers from libcurl's callbacks.
struct Transfer {
  CURL* handle = nullptr;
  std::size_t max_body = 0;
  bool sized = false;  // the body was reserved from the announced length
  bool too_large = false;
  int block_status = 0;        // status of the header block being read
  bool final_headers = false;  // the final (non-1xx) response's headers are complete
  HttpResponse response;

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) noexcept {
    auto* t = static_cast<Transfer*>(self);
    const std::string_view line(data, size * count);
    // Lines after the final header block are chunked trailers: they are not response
    // headers, and a set-cookie among them must never reach the jar.
    if (t->final_headers || line.empty()) return line.size();
    if (line.starts_with("HTTP/")) {
      // A new status line (after an interim 1xx answer): only the final response counts.
      t->response.headers.clear();
      t->block_status = status_code(line);
      return line.size();
    }
    // Only a bare line break ends the head: a line of blanks is a fold.
    if (line == "\r\n" || line == "\n") {
      if (t->block_status >= 200) t->final_headers = true;
      return line.size();
    }
    try {
      // An obsolete line fold (RFC 9112 section 5.2) continues the previous field's value,
      // joined by one space; read as a field of its own it could forge a set-cookie. A
      // fold with no field before it belongs to nothing and is dropped.
      if (line.front() == ' ' || line.front() == '\t') {
        if (t->response.headers.empty()) return line.size();
        std::string& value = t->response.headers.back().second;
        const std::string_view more = trim(line);
        if (!more.empty()) {
          if (!value.empty()) value += ' ';
          value += more;
        }
        return line.size();
      }
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) return line.size();
      t->response.headers.emplace_back(lower(trim(line.substr(0, colon))),
                                       std::string(trim(line.substr(colon + 1))));
    } catch (...) {
      return 0;  // out of memory: abort the transfer
    }
    return line.size();
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) noexcept {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t n = size * count;
    if (!t->sized) {
      // One allocation for an announced length instead of doubling copies of a large body;
      // a length past the limit fails below anyway, so it reserves nothing.
      t->sized = true;
      curl_off_t length = -1;
      if (curl().easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
          length > 0 && std::uint64_t(length) <= t->max_body) {
        try {
          t->response.body.reserve(std::size_t(length));
        } catch (...) {
          return 0;
        }
      }
    }
    if (t->response.body.size() + n > t->max_body) {
      t->too_large = true;
      return 0;  // stops the read here: nothing past the limit is held
    }
    try {
      t->response.body.append(data, n);
    } catch (...) {
      return 0;
    }
    return n;
  }
};

// One request with everything libcurl reads while it runs: the request itself (its body
// is sent from where it lies), the header list and the handle.
struct Exchange {
  HttpRequest request;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  Handle handle;
  Transfer transfer;
};

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(HttpClientSettings settings) : settings_(std::move(settings)) {}

  HttpResult send(const HttpRequest& request, std::size_t max_body) override {
    if (auto refused = refusal()) return std::unexpected(*refused);
    Exchange exchange{.request = {}, .headers = {}, .handle = borrow(), .transfer = {}};
    if (!exchange.handle)
      return std::unexpected(HttpError{HttpFailure::Send, "could not create a transfer"});
    prepare(exchange, request, max_body);
    const CURLcode code = curl().easy_perform(exchange.handle.get());
    const long status = response_code(exchange.handle.get());
    give_back(std::move(exchange.handle));
    return finish(settings_.cookies, exchange.transfer, request.url, code, status);
  }

  void start(HttpRequest request, std::size_t max_body,
             std::function<void(HttpResult)> done) override {
    when_curl_loaded([alive = std::weak_ptr<bool>(alive_), this, request = std::move(request),
                      max_body, done = std::move(done)]() mutable {
      if (alive.expired()) return;
      run_on_loop(std::move(request), max_body, std::move(done));
    });
  }

 private:
  // Why no request can go out now, if one cannot.
  std::optional<HttpError> refusal() const {
    if (stopped(settings_.stop)) return HttpError{HttpFailure::Send, "the application is ending"};
    if (const auto& lib = curl_library(); !lib) return HttpError{HttpFailure::Send, lib.error()};
    return std::nullopt;
  }

  void run_on_loop(HttpRequest request, std::size_t max_body, std::function<void(HttpResult)> done) {
    if (auto refused = refusal()) return done(std::unexpected(*refused));
    auto exchange = std::make_shared<Exchange>();
    exchange->handle = borrow_on_loop();
    if (!exchange->handle)
      return done(std::unexpected(HttpError{HttpFailure::Send, "could not create a transfer"}));
    exchange->request = std::move(request);
    prepare(*exchange, exchange->request, max_body);
    CURL* h = exchange->handle.get();
    if (!loop_) loop_ = std::make_unique<CurlLoop>();
    // Called only while the loop, and so this client, lives.
    const bool added = loop_->add(h, [this, exchange, done](CURLcode code) {
      const long status = response_code(exchange->handle.get());
      give_back_on_loop(std::move(exchange->handle));
      // The store writes the session file: that blocking step, and the answer after it,
      // go where blocking work runs.
      // It holds its own copy of the store's hooks: it may run after this client is gone.
      auto conclude = [cookies = settings_.cookies, exchange, done, code, status] {
        done(finish(cookies, exchange->transfer, exchange->request.url, code, status));
      };
      if (settings_.run_blocking && sets_cookies(exchange->transfer))
        settings_.run_blocking(std::move(conclude));
      else
        conclude();
    });
    if (!added) done(std::unexpected(HttpError{HttpFailure::Send, "could not start a transfer"}));
  }

  // Sets up the handle for one request; `request` must outlive the transfer (its body is
  // sent from where it lies).
  void prepare(Exchange& exchange, const HttpRequest& request, std::size_t max_body) const {
    CURL* h = exchange.handle.get();
    auto add_header = [&](const std::string& line) {
      exchange.headers.reset(curl().slist_append(exchange.headers.release(), line.c_str()));
    };
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
      has_content_type |= name == "content-type";
      // libcurl drops "name:" with a blank value (its way of removing a header); "name;"
      // sends the header empty. A value of blanks only is empty once its ends are trimmed,
      // as HTTP trims field values.
      const std::string_view sent = trim(value);
      add_header(sent.empty() ? name + ";" : name + ": " + value);
    }
    // libcurl adds its own form content type and a 100-continue wait to bodies; neither
    // belongs to what the caller asked for.
    if (!has_content_type) add_header("Content-Type:");
    add_header("Expect:");
    if (settings_.cookies && settings_.cookies->cookie_header) {
      if (auto cookie = settings_.cookies->cookie_header(request.url)) add_header("Cookie: " + *cookie);
    }

    Transfer& transfer = exchange.transfer;
    transfer.handle = h;
    transfer.max_body = max_body;
    curl().easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl().easy_setopt(h, CURLOPT_HTTPHEADER, exchange.headers.get());
    curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl().easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl().easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (request.method == "HEAD") {
      curl().easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
      curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
      curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
      curl().easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
      // POSTFIELDS switches to POST: keep the method the caller asked for.
      curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }

  static long response_code(CURL* h) {
    long status = 0;
    curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  // Cookies come from the final response only, also when its body then fails to arrive.
  static bool answered(const Transfer& transfer, CURLcode code) {
    return code == CURLE_OK || transfer.final_headers;
  }

  bool sets_cookies(const Transfer& transfer) const {
    return settings_.cookies && settings_.cookies->store && transfer.final_headers &&
           std::ranges::any_of(transfer.response.headers,
                               [](const auto& field) { return field.first == "set-cookie"; });
  }

  // The result of a transfer that ended with `code` and `status`; its cookies go to the
  // store.
  static HttpResult finish(const std::optional<CookieHooks>& cookies, Transfer& transfer,
                           const std::string& url, CURLcode code, long status) {
    if (cookies && cookies->store && answered(transfer, code)) {
      std::vector<std::string> set_cookies;
      for (const auto& [name, value] : transfer.response.headers)
        if (name == "set-cookie") set_cookies.push_back(value);
      if (!set_cookies.empty()) cookies->store(url, set_cookies);
    }
    if (transfer.too_large)
      return std::unexpected(HttpError{HttpFailure::TooLarge, "the response body is too large"});
    if (code != CURLE_OK) {
      // Only a final response counts as reaching the service: a 1xx answer and then a
      // dropped connection is no answer.
      const auto failure = transfer.final_headers ? HttpFailure::Read : HttpFailure::Send;
      return std::unexpected(HttpError{failure, curl().easy_strerror(code)});
    }
    transfer.response.status = int(status);
    return std::move(transfer.response);
  }

  Handle borrow() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        Handle h = std::move(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    return made();
  }

  // The main loop's handles are its own: their connections live in the loop's cache.
  Handle borrow_on_loop() {
    if (loop_idle_.empty()) return made();
    Handle h = std::move(loop_idle_.back());
    loop_idle_.pop_back();
    return h;
  }

  Handle made() const {
    Handle h(curl().easy_init());
    if (h) configure(h.get());
    return h;
  }

  // Settings every request of this client shares; the per-request ones are set in prepare.
  void configure(CURL* h) const {
    curl().easy_setopt(h, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, long(settings_.total_limit.count() * 1000));
    curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    // A proxy's answer to CONNECT is not the service's: keep it out of the header callback.
    curl().easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    end_on(h, settings_.stop);
  }

  // Per-request options go back to defaults; a blocking handle keeps its connections.
  void reset(CURL* h) const {
    curl().easy_reset(h);
    configure(h);
  }

  void give_back(Handle h) {
    reset(h.get());
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(h));
  }

  void give_back_on_loop(Handle h) {
    // A burst of calls at once leaves a few handles for the next, not one per call.
    if (loop_idle_.size() >= kKeptLoopHandles) return;
    reset(h.get());
    loop_idle_.push_back(std::move(h));
  }

  static constexpr std::size_t kKeptLoopHandles = 16;

  const HttpClientSettings settings_;
  std::mutex mutex_;
  std::vector<Handle> idle_;
  // The main loop's side; main thread only. The loop goes before the handles it runs.
  std::vector<Handle> loop_idle_;
  std::unique_ptr<CurlLoop> loop_;
  const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::expected<std::unique_ptr<HttpClient>, std::string> make_http_client(HttpClientSettings settings) {
  // libcurl is loaded and set up off the main thread; the first request waits for it.
  return std::make_unique<CurlClient>(std::move(settings));
}

}  // namespace zelko::platform
