#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/http.hpp"
#include "support/loopback_listener.hpp"
#include "support/started_request.hpp"

namespace zelko::platform {
namespace {

using namespace std::string_view_literals;

// Accepts the next connection and reads its request head into `head`; the connection, or
// -1. Bounded waits: a client that never connects or never finishes its head ends the test
// with a failure, not a hang.
int accept_with_head(int listener, std::string& head) {
  pollfd waiting{listener, POLLIN, 0};
  if (::poll(&waiting, 1, 10'000) != 1) return -1;
  const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return -1;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd readable{peer, POLLIN, 0};
    if (::poll(&readable, 1, 10'000) != 1) break;
    const ssize_t n = ::read(peer, buffer, sizeof buffer);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return peer;
}

// A one-shot HTTP server on loopback: accepts one connection, reads the request head,
// writes the canned bytes as they are and closes, so a test controls every byte the client
// sees (interim answers, trailers, a connection dropped half way).
class CannedServer {
 public:
  // With `stall`, the connection stays open after the canned bytes until the client ends it.
  explicit CannedServer(std::string response, bool stall = false)
      : response_(std::move(response)), stall_(stall) {
    listener_ = testing::listen_on_loopback(1, port_);
    if (listener_ < 0) throw std::runtime_error("cannot listen on loopback");
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedServer() {
    thread_.join();
    ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

  // Whether the client closed a stalled connection (before the server's own 10 s limit).
  bool ended_by_client() const { return ended_by_client_; }

  // The request head as received; complete once the client's send has returned.
  std::string request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  void serve() {
    std::string head;
    const int peer = accept_with_head(listener_, head);
    if (peer < 0) return;
    char buffer[4096];
    {
      std::lock_guard lock(mutex_);
      request_ = head;
    }
    for (std::size_t done = 0; done < response_.size();) {
      const ssize_t n = ::send(peer, response_.data() + done, response_.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    while (stall_) {
      pollfd readable{peer, POLLIN, 0};
      if (::poll(&readable, 1, 10'000) != 1) break;
      if (::read(peer, buffer, sizeof buffer) <= 0) {
        ended_by_client_ = true;
        break;
      }
    }
    // The request head was read whole, so closing ends the connection with a FIN, not a reset.
    ::close(peer);
  }

  std::string response_;
  bool stall_ = false;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string request_;
  std::atomic<bool> ended_by_client_ = false;
};

// The set-cookie values the client handed to its cookie store.
struct StoredCookies {
  std::mutex mutex;
  std::vector<std::string> values;
  CookieHooks hooks() {
    return {.cookie_header = [](const std::string&) { return std::optional<std::string>(); },
            .store = [this](const std::string&, std::span<const std::string> set) {
              std::lock_guard lock(mutex);
              values.insert(values.end(), set.begin(), set.end());
            }};
  }
};

std::unique_ptr<HttpClient> client_with(StoredCookies& cookies) {
  auto client = make_http_client(
      {.user_agent = "test", .total_limit = std::chrono::seconds(10), .cookies = cookies.hooks(),
       .stop = {}});
  if (!client) throw std::runtime_error(client.error());
  return std::move(*client);
}

// Every exchange is tried both ways: a blocking send, and a request started on the main
// loop.
enum class Way { Send, Start };

class CurlHttp : public ::testing::TestWithParam<Way> {
 protected:
  HttpResult exchange(HttpClient& client, HttpRequest request, std::size_t max_body) {
    return GetParam() == Way::Send ? client.send(request, max_body)
                                   : testing::started_request(client, std::move(request), max_body);
  }
};

INSTANTIATE_TEST_SUITE_P(BothWays, CurlHttp, ::testing::Values(Way::Send, Way::Start),
                         [](const auto& way) {
                           return std::string(way.param == Way::Send ? "Send" : "Start");
                         });

TEST_P(CurlHttp, OnlyTheFinalResponseHeadBecomesTheResponse) {
  struct Case {
    const char* name;
    std::string_view canned;
    std::optional<HttpFailure> failure;  // nothing: the exchange succeeds
    HttpHeaders headers;                 // of a success
    std::string_view body;
    std::vector<std::string> stored;     // handed to the cookie store
  };
  const Case cases[] = {
      {"an interim answer and then a dropped connection is no answer",
       "HTTP/1.1 100 Continue\r\n\r\n", HttpFailure::Send, {}, "", {}},
      {"an interim answer with headers and then a dropped connection is no answer",
       "HTTP/1.1 103 Early Hints\r\nlink: </a>\r\nset-cookie: early=1\r\n\r\n",
       HttpFailure::Send, {}, "", {}},
      {"nothing at all", "", HttpFailure::Send, {}, "", {}},
      {"a body cut short is a read failure, and the head's cookies are stored",
       "HTTP/1.1 200 OK\r\ncontent-length: 10\r\nset-cookie: a=1\r\n\r\nabc", HttpFailure::Read,
       {}, "", {"a=1"}},
      {"an interim answer's headers are dropped",
       "HTTP/1.1 103 Early Hints\r\nset-cookie: early=1\r\nlink: </a>\r\n\r\n"
       "HTTP/1.1 200 OK\r\ncontent-length: 2\r\nset-cookie: final=1\r\n\r\nok",
       std::nullopt, {{"content-length", "2"}, {"set-cookie", "final=1"}}, "ok", {"final=1"}},
      {"chunked trailers are neither headers nor cookies",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\ntrailer: set-cookie, etag\r\n\r\n"
       "2\r\nok\r\n0\r\nset-cookie: trailer=1\r\netag: \"t\"\r\n\r\n",
       std::nullopt,
       {{"transfer-encoding", "chunked"}, {"trailer", "set-cookie, etag"}}, "ok", {}},
      // Obsolete line folds continue the field above them, joined by one space.
      {"a folded line is the previous field's value, never a field of its own",
       "HTTP/1.1 200 OK\r\nx-a: 1\r\n set-cookie: forged=1\r\n\tetag: \"forged\"\r\n"
       "content-length: 2\r\n\r\nok",
       std::nullopt,
       {{"x-a", "1 set-cookie: forged=1 etag: \"forged\""}, {"content-length", "2"}}, "ok", {}},
      {"a fold under a set-cookie is part of that cookie",
       "HTTP/1.1 200 OK\r\nset-cookie: a=1;\r\n   \t Path=/x\r\ncontent-length: 0\r\n\r\n",
       std::nullopt, {{"set-cookie", "a=1; Path=/x"}, {"content-length", "0"}}, "", {"a=1; Path=/x"}},
      {"a line of blanks is an empty fold, not the end of the head",
       "HTTP/1.1 200 OK\r\nx-a: 1\r\n \r\nset-cookie: a=1\r\ncontent-length: 0\r\n\r\n",
       std::nullopt, {{"x-a", "1"}, {"set-cookie", "a=1"}, {"content-length", "0"}}, "", {"a=1"}},
      // libcurl refuses these heads itself; nothing of them is kept.
      {"a fold with no field above it is no answer",
       "HTTP/1.1 200 OK\r\n set-cookie: forged=1\r\ncontent-length: 0\r\n\r\n",
       HttpFailure::Send, {}, "", {}},
      {"a fold under a line that is no field is no answer",
       "HTTP/1.1 200 OK\r\nx-a: 1\r\nnot a field\r\n set-cookie: forged=1\r\n"
       "content-length: 0\r\n\r\n",
       HttpFailure::Send, {}, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoredCookies cookies;
    const auto client = client_with(cookies);
    CannedServer server{std::string(c.canned)};
    const auto result =
        exchange(*client, {.method = "GET", .url = server.url(), .headers = {}, .body = {}}, 1024);
    if (c.failure) {
      ASSERT_FALSE(result.has_value()) << "status " << result->status;
      EXPECT_EQ(result.error().failure, *c.failure) << result.error().text;
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().text;
      EXPECT_EQ(result->status, 200);
      EXPECT_EQ(result->headers, c.headers);
      EXPECT_EQ(result->body, c.body);
    }
    std::lock_guard lock(cookies.mutex);
    EXPECT_EQ(cookies.values, c.stored);
  }
}

TEST_P(CurlHttp, ReadsBodiesUpToTheCallersLimit) {
  const std::string limit(1024, 'a');
  struct Case {
    const char* name;
    std::string canned;
    std::optional<HttpFailure> failure;  // nothing: the whole body arrives
  };
  const Case cases[] = {
      {"a body of exactly the limit", "HTTP/1.1 200 OK\r\ncontent-length: 1024\r\n\r\n" + limit,
       std::nullopt},
      {"a body without a length, up to the limit", "HTTP/1.1 200 OK\r\n\r\n" + limit, std::nullopt},
      {"an announced length past the limit",
       "HTTP/1.1 200 OK\r\ncontent-length: 1025\r\n\r\n" + limit + "a", HttpFailure::TooLarge},
      {"an absurd announced length is not taken at its word",
       "HTTP/1.1 200 OK\r\ncontent-length: 9223372036854775807\r\n\r\n" + limit + "a",
       HttpFailure::TooLarge},
      {"a body without a length past the limit", "HTTP/1.1 200 OK\r\n\r\n" + limit + "a",
       HttpFailure::TooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoredCookies cookies;
    const auto client = client_with(cookies);
    CannedServer server{c.canned};
    const auto result = exchange(
        *client, {.method = "GET", .url = server.url(), .headers = {}, .body = {}}, limit.size());
    if (c.failure) {
      ASSERT_FALSE(result.has_value()) << "status " << result->status;
      EXPECT_EQ(result.error().failure, *c.failure) << result.error().text;
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().text;
      EXPECT_EQ(result->body, limit);
    }
  }
}

// The total limit covers the whole exchange: a body that stops coming ends the request once
// it has run out, as a read failure (the service did answer).
TEST_P(CurlHttp, TheTotalLimitEndsARequestWhoseBodyStopsComing) {
  StoredCookies cookies;
  auto client = make_http_client(
      {.user_agent = "test", .total_limit = std::chrono::seconds(1), .cookies = cookies.hooks()});
  ASSERT_TRUE(client) << client.error();
  CannedServer server("HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\nabc", true);
  const auto result =
      exchange(**client, {.method = "GET", .url = server.url(), .headers = {}, .body = {}}, 1024);
  ASSERT_FALSE(result.has_value()) << "status " << result->status;
  EXPECT_EQ(result.error().failure, HttpFailure::Read);
  EXPECT_EQ(result.error().text, "Timeout was reached");
}

// The request head's header lines, names lower-cased, values with their ends trimmed.
HttpHeaders header_lines(std::string_view head) {
  HttpHeaders lines;
  head = head.substr(head.find("\r\n") + 2);  // past the request line
  for (std::size_t end; (end = head.find("\r\n")) != 0 && end != std::string_view::npos;
       head.remove_prefix(end + 2)) {
    const std::string_view line = head.substr(0, end);
    const std::size_t colon = line.find(':');
    std::string name(line.substr(0, colon));
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string_view value = colon == std::string_view::npos ? ""sv : line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    lines.emplace_back(std::move(name), std::string(value));
  }
  return lines;
}

TEST_P(CurlHttp, SendsEmptyAndBlankHeaderValuesAsEmptyHeaders) {
  StoredCookies cookies;
  const auto client = client_with(cookies);
  CannedServer server("HTTP/1.1 204 No Content\r\n\r\n");
  const HttpHeaders sent = {{"accept", "   "}, {"range", ""}, {"if-none-match", "\t"},
                            {"content-type", "text/plain"}};
  const auto result =
      exchange(*client, {.method = "GET", .url = server.url(), .headers = sent, .body = {}}, 1024);
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(result->status, 204);

  const HttpHeaders received = header_lines(server.request());
  for (const auto& [name, value] : sent) {
    SCOPED_TRACE(name);
    const auto line = std::ranges::find(received, name, &HttpHeaders::value_type::first);
    ASSERT_NE(line, received.end()) << server.request();
    EXPECT_EQ(line->second, name == "content-type" ? "text/plain" : "");
  }
}

// Answers `count` connections only once all of them have sent their request, each with the
// number in its path: a client that sent them one after another would never be answered.
class GatheringServer {
 public:
  explicit GatheringServer(int count) : count_(count) {
    listener_ = testing::listen_on_loopback(count, port_);
    if (listener_ < 0) throw std::runtime_error("cannot listen on loopback");
    thread_ = std::thread([this] { serve(); });
  }
  ~GatheringServer() {
    thread_.join();
    ::close(listener_);
  }
  std::string url(int n) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::to_string(n);
  }

 private:
  void serve() {
    std::vector<std::pair<int, std::string>> peers;  // socket, path
    while (int(peers.size()) < count_) {
      std::string head;
      const int peer = accept_with_head(listener_, head);
      if (peer < 0) break;
      const auto path = head.substr(5, head.find(' ', 5) - 5);  // after "GET /"
      peers.emplace_back(peer, path);
    }
    for (const auto& [peer, path] : peers) {
      const std::string answer = "HTTP/1.1 200 OK\r\ncontent-length: " +
                                 std::to_string(path.size()) + "\r\nconnection: close\r\n\r\n" + path;
      (void)!::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(peer);
    }
  }

  int count_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(CurlHttpOnTheMainLoop, ManyRequestsRunAtOnceAndAreAnsweredOnTheMainThread) {
  constexpr int kCount = 24;
  GatheringServer server(kCount);
  auto client = make_http_client({.user_agent = "test", .total_limit = std::chrono::seconds(20)});
  ASSERT_TRUE(client) << client.error();
  std::vector<std::optional<HttpResult>> results(kCount);
  std::vector<std::thread::id> threads;
  for (int i = 0; i < kCount; ++i)
    (*client)->start({.method = "GET", .url = server.url(i), .headers = {}, .body = {}}, 1024,
                     [&, i](HttpResult r) {
                       results[std::size_t(i)] = std::move(r);
                       threads.push_back(std::this_thread::get_id());
                     });
  EXPECT_TRUE(testing::run_main_loop_until([&] { return int(threads.size()) == kCount; }));
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(results[std::size_t(i)].has_value());
    ASSERT_TRUE(results[std::size_t(i)]->has_value()) << results[std::size_t(i)]->error().text;
    EXPECT_EQ((*results[std::size_t(i)])->body, std::to_string(i));
  }
  for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

// A client ended with a request in flight (the application ending) closes its connection
// and never answers it, and leaves nothing on the main loop that could.
TEST(CurlHttpOnTheMainLoop, AnEndedClientDropsItsRequestsInFlight) {
  CannedServer server("", true);
  auto client = make_http_client({.user_agent = "test", .total_limit = std::chrono::seconds(20)});
  ASSERT_TRUE(client) << client.error();
  bool answered = false;
  (*client)->start({.method = "GET", .url = server.url(), .headers = {}, .body = {}}, 1024,
                   [&](HttpResult) { answered = true; });
  ASSERT_TRUE(testing::run_main_loop_until([&] { return !server.request().empty(); }));
  client->reset();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(answered);
  // The server reads the close well within its own limit.
  for (int i = 0; i < 500 && !server.ended_by_client(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(server.ended_by_client());
}

// A started request whose answer sets cookies hands them to the store where blocking work
// runs, and is answered there once they are stored; any other answer stays on the main
// thread.
TEST(CurlHttpOnTheMainLoop, CookiesAnAnswerSetsAreStoredWhereBlockingWorkRuns) {
  struct Case {
    const char* name;
    const char* canned;
    bool off_the_main_thread;
  };
  const Case cases[] = {
      {"an answer that sets a cookie",
       "HTTP/1.1 200 OK\r\nset-cookie: a=1\r\ncontent-length: 2\r\n\r\nok", true},
      {"an answer without cookies", "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoredCookies cookies;
    std::vector<std::jthread> blocking;
    std::mutex mutex;
    std::optional<std::thread::id> stored_on, answered_on;
    CookieHooks hooks = cookies.hooks();
    hooks.store = [&, store = hooks.store](const std::string& url, std::span<const std::string> set) {
      {
        std::lock_guard lock(mutex);
        stored_on = std::this_thread::get_id();
      }
      store(url, set);
    };
    auto client = make_http_client(
        {.user_agent = "test", .total_limit = std::chrono::seconds(10), .cookies = hooks, .stop = {},
         .run_blocking = [&](std::function<void()> work) { blocking.emplace_back(std::move(work)); }});
    ASSERT_TRUE(client) << client.error();
    CannedServer server{c.canned};
    std::optional<HttpResult> result;
    (*client)->start({.method = "GET", .url = server.url(), .headers = {}, .body = {}}, 1024,
                     [&](HttpResult r) {
                       std::lock_guard lock(mutex);
                       answered_on = std::this_thread::get_id();
                       result = std::move(r);
                     });
    ASSERT_TRUE(testing::run_main_loop_until([&] {
      std::lock_guard lock(mutex);
      return result.has_value();
    }));
    std::lock_guard lock(mutex);
    ASSERT_TRUE(result->has_value()) << result->error().text;
    EXPECT_EQ((*result)->body, "ok");
    EXPECT_EQ(*answered_on != std::this_thread::get_id(), c.off_the_main_thread);
    if (c.off_the_main_thread) {
      EXPECT_EQ(stored_on, answered_on);
      std::lock_guard stored(cookies.mutex);
      EXPECT_EQ(cookies.values, std::vector<std::string>{"a=1"});
    } else {
      EXPECT_FALSE(stored_on);
    }
  }
}

// A kept connection stays polled between transfers; once the server closes it, it is
// polled no more (the main loop would otherwise find it ready on every turn), and the next
// request still goes out.
TEST(CurlHttpOnTheMainLoop, AKeptConnectionTheServerClosesIsPolledNoMore) {
  auto client = make_http_client({.user_agent = "test", .total_limit = std::chrono::seconds(20)});
  ASSERT_TRUE(client) << client.error();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    {
      CannedServer server("HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok");
      const auto result = testing::started_request(
          **client, {.method = "GET", .url = server.url(), .headers = {}, .body = {}}, 1024);
      ASSERT_TRUE(result.has_value()) << result.error().text;
      EXPECT_EQ(result->body, "ok");
    }  // the server has closed the connection libcurl keeps
    int turns = 0;
    while (turns < 1000 && g_main_context_iteration(nullptr, FALSE)) ++turns;
    EXPECT_LT(turns, 1000) << "the main loop never goes idle";
  }
}

}  // namespace
}  // namespace zelko::platform
