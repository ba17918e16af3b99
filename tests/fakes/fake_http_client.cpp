#include "fakes/fake_http_client.hpp"

#include <utility>

namespace zelko::testing {

using platform::HttpError;
using platform::HttpFailure;

struct FakeHttp::Shared {
  mutable std::mutex mutex;
  std::deque<FakeAnswer> script;
  std::vector<SentRequest> sent;
  std::vector<platform::HttpClientSettings> built;
};

class FakeHttp::Client final : public platform::HttpClient {
 public:
  Client(std::shared_ptr<Shared> shared, platform::HttpClientSettings settings, std::size_t index)
      : shared_(std::move(shared)), settings_(std::move(settings)), index_(index) {}

  std::expected<platform::HttpResponse, HttpError> send(const platform::HttpRequest& request,
                                                        std::size_t max_body) override {
    SentRequest sent{.method = request.method,
                     .url = request.url,
                     .headers = request.headers,
                     .body = request.body,
                     .max_body = max_body,
                     .client = index_};
    const auto& hooks = settings_.cookies;
    if (hooks && hooks->cookie_header) {
      if (auto cookie = hooks->cookie_header(request.url))
        sent.headers.emplace_back("cookie", *cookie);
    }

    std::optional<FakeAnswer> answer;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->sent.push_back(std::move(sent));
      if (!shared_->script.empty()) {
        answer = std::move(shared_->script.front());
        shared_->script.pop_front();
      }
    }
    if (!answer) return std::unexpected(HttpError{HttpFailure::Send, "no answer was scripted"});
    if (answer->during) answer->during();
    if (answer->fault == HttpFault::Connect)
      return std::unexpected(HttpError{HttpFailure::Send, "Couldn't connect to server"});
    if (answer->fault == HttpFault::Timeout)
      return std::unexpected(HttpError{HttpFailure::Send, "Timeout was reached"});

    // The headers arrived: their cookies are stored whatever then happens to the body.
    if (hooks && hooks->store) {
      std::vector<std::string> set_cookies;
      for (const auto& [name, value] : answer->headers)
        if (name == "set-cookie") set_cookies.push_back(value);
      if (!set_cookies.empty()) hooks->store(request.url, set_cookies);
    }
    if (answer->fault == HttpFault::OverLimit || answer->body.size() > max_body)
      return std::unexpected(HttpError{HttpFailure::TooLarge, "the response body is too large"});
    if (answer->fault == HttpFault::ReadMidBody)
      return std::unexpected(HttpError{HttpFailure::Read, "Transferred a partial file"});
    return platform::HttpResponse{.status = answer->status,
                                  .headers = std::move(answer->headers),
                                  .body = std::move(answer->body)};
  }

 private:
  std::shared_ptr<Shared> shared_;
  platform::HttpClientSettings settings_;
  std::size_t index_;
};

FakeHttp::FakeHttp() : shared_(std::make_shared<Shared>()) {}
FakeHttp::~FakeHttp() = default;

void FakeHttp::answer(FakeAnswer answer) {
  std::lock_guard lock(shared_->mutex);
  shared_->script.push_back(std::move(answer));
}

std::vector<SentRequest> FakeHttp::requests() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->sent;
}

std::vector<platform::HttpClientSettings> FakeHttp::settings() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->built;
}

std::unique_ptr<platform::HttpClient> FakeHttp::build(const std::shared_ptr<Shared>& shared,
                                                      platform::HttpClientSettings settings) {
  std::lock_guard lock(shared->mutex);
  shared->built.push_back(settings);
  return std::make_unique<Client>(shared, std::move(settings), shared->built.size() - 1);
}

std::unique_ptr<platform::HttpClient> FakeHttp::client(
    platform::HttpClientSettings settings) const {
  return build(shared_, std::move(settings));
}

platform::HttpClientFactory FakeHttp::factory() const {
  return [shared = shared_](platform::HttpClientSettings settings)
             -> std::expected<std::unique_ptr<platform::HttpClient>, std::string> {
    return build(shared, std::move(settings));
  };
}

}  // namespace zelko::testing
