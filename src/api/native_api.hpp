#pragma once
// The page's API calls, carried by the shell's own HTTP client with the session's cookies,
// the device header and the web-app origin.
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/endpoints.hpp"
#include "platform/http.hpp"
#include "session/session_jar.hpp"

namespace zelko {

struct App;

namespace api {

inline constexpr std::size_t kMaxRequestBody = 2'097'152;
inline constexpr std::size_t kMaxResponseBody = 10'485'760;

// The shared state of the API bridge; every field but the reachability flag is fixed once
// built.
class NativeApiState {
 public:
  struct Clients {
    std::shared_ptr<SessionJar> jar;
    std::unique_ptr<platform::HttpClient> client;
    std::unique_ptr<platform::HttpClient> cookieless_client;
  };

  NativeApiState(std::string id, Clients clients)
      : device_id(std::move(id)),
        client(std::move(clients.client)),
        cookieless_client(std::move(clients.cookieless_client)),
        jar(std::move(clients.jar)) {}

  const std::string device_id;
  const std::unique_ptr<platform::HttpClient> client;             // cookies in `jar`
  const std::unique_ptr<platform::HttpClient> cookieless_client;  // no cookie store
  const std::shared_ptr<SessionJar> jar;

  bool reachable() const {
    std::lock_guard lock(mutex_);
    return reachable_;
  }
  // Records whether the service answered; true when that changed the flag.
  bool note_reachable(bool reachable) {
    std::lock_guard lock(mutex_);
    return std::exchange(reachable_, reachable) != reachable;
  }

 private:
  mutable std::mutex mutex_;
  bool reachable_ = true;
};

// The session jar for the API host (its file in the configuration folder, loaded now) and
// the two clients. Fails when the API base URL has no host or a client cannot be built.
std::expected<NativeApiState::Clients, std::string> build_api_clients(const App& app);

// The page's request record, decoded from the command's `request` argument.
struct NativeApiRequest {
  std::string path;
  std::string method;
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;
};

// The bridge's argument errors for a malformed record name the field and the command. The
// strings are moved out of `value`.
std::expected<NativeApiRequest, std::string> decode_native_api_request(nlohmann::json value);

// {status, headers, body}, or the page-facing error text.
using ApiReply = std::expected<nlohmann::ordered_json, std::string>;

// Main thread. Sends the request without waiting; `done` gets the whole answer: on the main
// thread (at once for a request refused before it leaves), or as a task when the answer's
// handling writes the session file (it sets cookies, or may end the session). Takes the
// request so its body goes out without another copy.
void start_api_request(App& app, NativeApiState& state, NativeApiRequest request,
                       std::function<void(ApiReply)> done);

}  // namespace api
}  // namespace zelko
