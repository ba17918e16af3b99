#pragma once
// HTTP clients that answer from a script instead of the network and record what they were
// sent. They keep the real client's contract: the cookie store is asked before each send and
// handed the set-cookie values of every response that arrived, and a body longer than the
// caller's limit is refused.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http.hpp"

namespace zelko::testing {

// The ways a scripted exchange can go wrong, each reported as the real client reports it.
enum class HttpFault {
  Connect,      // nothing answers: no response (HttpFailure::Send)
  Timeout,      // the time limit runs out before the headers (HttpFailure::Send)
  ReadMidBody,  // the headers arrive, then the connection drops (HttpFailure::Read)
  OverLimit,    // the body passes the caller's limit, whatever its length (HttpFailure::TooLarge)
};

struct FakeAnswer {
  int status = 200;
  platform::HttpHeaders headers;
  std::string body;
  std::optional<HttpFault> fault;
  std::function<void()> during;  // runs while the request is on the wire, before it answers
};

// A request as the client sent it: the cookie header from the store is among its headers.
struct SentRequest {
  std::string method;
  std::string url;
  platform::HttpHeaders headers;
  std::optional<std::string> body;
  std::size_t max_body = 0;
  std::size_t client = 0;  // which client sent it, in the order they were built
};

// The script and the record, shared by every client built from it; safe across threads.
class FakeHttp {
 public:
  FakeHttp();
  ~FakeHttp();

  // Answers are taken one per request, in order; a request with none left gets a
  // connection failure saying so.
  void answer(FakeAnswer answer);
  std::vector<SentRequest> requests() const;
  std::vector<platform::HttpClientSettings> settings() const;  // of each client built

  // For the application's services: each client built shares this script, which lives as
  // long as any of them.
  platform::HttpClientFactory factory() const;
  std::unique_ptr<platform::HttpClient> client(platform::HttpClientSettings settings = {}) const;

 private:
  struct Shared;
  class Client;
  static std::unique_ptr<platform::HttpClient> build(const std::shared_ptr<Shared>& shared,
                                                     platform::HttpClientSettings settings);
  std::shared_ptr<Shared> shared_;
};

}  // namespace zelko::testing
