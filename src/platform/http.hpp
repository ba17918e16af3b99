#pragma once
// The HTTP client: a total time limit, redirects never followed, an optional cookie store,
// connections reused across requests. Blocking sends are safe for any number of threads at
// once; started ones run on the main loop.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/transfer_stop.hpp"

namespace zelko::platform {

// Header names lower-case, in the order sent or received; repeated names kept.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // "GET", "HEAD", "POST", "PATCH", "DELETE"
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;  // nothing: no body is sent at all
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;
};

enum class HttpFailure {
  Send,      // no response arrived: connection, TLS, time limit before the headers
  Read,      // the response arrived but its body could not be read
  TooLarge,  // the body passed the caller's limit; reading stopped there
};

struct HttpError {
  HttpFailure failure;
  std::string text;  // the client library's own text
};

// The cookie store the client consults: asked for the cookie header before each send and
// handed every set-cookie value of each response.
struct CookieHooks {
  std::function<std::optional<std::string>(const std::string& url)> cookie_header;
  std::function<void(const std::string& url, std::span<const std::string> set_cookies)> store;
};

struct HttpClientSettings {
  std::string user_agent;
  std::chrono::seconds total_limit{20};
  std::optional<CookieHooks> cookies;
  TransferStop stop;
  // Where a started request hands the cookies its answer sets to the store, which writes
  // a file: off the main thread. Unset: on the main thread.
  std::function<void(std::function<void()>)> run_blocking = {};
};

using HttpResult = std::expected<HttpResponse, HttpError>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Any thread: sends and waits for the whole response; a body longer than `max_body` stops
  // the read.
  virtual HttpResult send(const HttpRequest& request, std::size_t max_body) = 0;
  // Main thread: the same exchange without waiting. `done` is called once, unless the
  // client is destroyed first: on the main thread, or, for an answer that sets cookies,
  // where `run_blocking` runs once the store has them. The platform's client runs it on the
  // main loop and returns at once; this form sends in the call.
  virtual void start(HttpRequest request, std::size_t max_body,
                     std::function<void(HttpResult)> done) {
    done(send(request, max_body));
  }
};

// Builds a client; the error is the client library's text.
using HttpClientFactory =
    std::function<std::expected<std::unique_ptr<HttpClient>, std::string>(HttpClientSettings)>;

// The platform's client (given to the application as its HttpClientFactory).
std::expected<std::unique_ptr<HttpClient>, std::string> make_http_client(
    HttpClientSettings settings);

}  // namespace zelko::platform
