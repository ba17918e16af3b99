#include "api/native_api.hpp"

#include <array>

#include "api/session_lifecycle.hpp"
#include "core/app.hpp"
#include "util/ascii.hpp"
#include "util/log.hpp"
#include "util/task_pool.hpp"
#include "util/utf8.hpp"

namespace zelko::api {
namespace {

constexpr std::array kMethods = {"GET", "HEAD", "POST", "PATCH", "DELETE"};

std::string invalid(std::string_view field, std::string_view expected) {
  return "Invalid argument request." + std::string(field) + " for the api_request command: expected " +
         std::string(expected);
}

platform::HttpClientSettings client_settings(const App& app) {
  return {.user_agent = app.services.config.user_agent,
          .total_limit = std::chrono::seconds(20),
          .cookies = {},
          .stop = {}};  // the platform's factory sets it
}

// What the page is told of the client's answer, once the session has seen it.
ApiReply read_api_response(App& app, NativeApiState& state, bool rotates, bool is_delete,
                           platform::HttpResult response) {
  const bool answered = response || response.error().failure != platform::HttpFailure::Send;
  if (rotates) finish_rotation(app, is_delete, answered);
  if (!answered) {
    log::warn("native API request failed: " + response.error().text);
    note_reachability(app, state, false);
    return std::unexpected("Zelko could not reach the API. Try again in a moment.");
  }
  note_reachability(app, state, true);
  if (!response) {
    if (response.error().failure == platform::HttpFailure::TooLarge)
      return std::unexpected("The native API response is too large");
    log::warn("native API response could not be read: " + response.error().text);
    return std::unexpected("Zelko could not read the API response. Try again.");
  }
  if (!is_valid_utf8(response->body))
    return std::unexpected("The native API returned an unsupported response");
  if (native_session_has_ended(response->status, response->body))
    end_native_session(app, *state.jar);

  nlohmann::ordered_json reply;
  reply["status"] = response->status;
  reply["headers"] = native_api_response_headers(response->headers);
  reply["body"] = std::move(response->body);
  return reply;
}

}  // namespace

std::expected<NativeApiState::Clients, std::string> build_api_clients(const App& app) {
  const auto endpoints = api_endpoints(app.services.config);
  const auto base = url::parse(api_base_url(endpoints));
  if (!base || base->hostname().empty())
    return std::unexpected("The native API base URL has no host");
  std::shared_ptr<SessionJar> jar =
      SessionJar::open(std::string(base->hostname()), app.dirs.config / kSessionFileName,
                       app.services.clock);

  auto settings = client_settings(app);
  // Storing an answer's cookies writes the session file: a task, as the blocking sends'
  // are.
  settings.run_blocking = [&tasks = app.services.tasks](std::function<void()> work) {
    tasks.spawn(std::move(work));
  };
  settings.cookies = platform::CookieHooks{
      .cookie_header = [jar](const std::string& url) -> std::optional<std::string> {
        const auto parsed = url::parse(url);
        return parsed ? jar->cookies(*parsed) : std::nullopt;
      },
      .store = [jar](const std::string& url, std::span<const std::string> values) {
        if (const auto parsed = url::parse(url)) jar->set_cookies(values, *parsed);
      },
  };
  auto client = app.platform.make_http_client(std::move(settings));
  if (!client) return std::unexpected(client.error());
  auto cookieless = app.platform.make_http_client(client_settings(app));
  if (!cookieless) return std::unexpected(cookieless.error());
  return NativeApiState::Clients{std::move(jar), std::move(*client), std::move(*cookieless)};
}

std::expected<NativeApiRequest, std::string> decode_native_api_request(nlohmann::json value) {
  NativeApiRequest r;
  auto text = [&](std::string_view field) -> std::expected<std::string, std::string> {
    const auto it = value.find(field);
    if (it == value.end() || !it->is_string()) return std::unexpected(invalid(field, "a string"));
    return std::move(it->get_ref<std::string&>());
  };
  auto path = text("path");
  if (!path) return std::unexpected(path.error());
  r.path = std::move(*path);
  auto method = text("method");
  if (!method) return std::unexpected(method.error());
  r.method = std::move(*method);

  const auto headers = value.find("headers");
  if (headers == value.end() || !headers->is_object())
    return std::unexpected(invalid("headers", "an object of strings"));
  for (const auto& [name, v] : headers->items()) {
    if (!v.is_string()) return std::unexpected(invalid("headers", "an object of strings"));
    r.headers.emplace(name, v.get<std::string>());
  }

  if (const auto body = value.find("body"); body != value.end() && !body->is_null()) {
    if (!body->is_string()) return std::unexpected(invalid("body", "a string or null"));
    // Taken, not copied: a body may be 2 MiB.
    r.body = std::move(body->get_ref<std::string&>());
  }
  return r;
}

void start_api_request(App& app, NativeApiState& state, NativeApiRequest request,
                       std::function<void(ApiReply)> done) {
  const auto endpoints = api_endpoints(app.services.config);
  auto url = native_api_url(request.path, endpoints);
  if (!url) return done(std::unexpected(url.error()));
  if (std::ranges::find(kMethods, request.method) == kMethods.end())
    return done(std::unexpected("The native API method is not allowed"));
  auto headers = native_api_headers(request.headers, endpoints);
  if (!headers) return done(std::unexpected(headers.error()));
  if (request.body && request.body->size() > kMaxRequestBody)
    return done(std::unexpected("The native API request is too large"));
  const bool read_only = request.method == "GET" || request.method == "HEAD";
  if (read_only && request.body && !request.body->empty())
    return done(std::unexpected("A read-only native API request cannot carry a body"));

  platform::HttpRequest outgoing{
      .method = request.method,
      .url = std::string(url->href()),
      .headers = std::move(*headers),
      .body = (request.body && !request.body->empty()) ? std::move(request.body) : std::nullopt,
  };
  outgoing.headers.emplace_back("x-zelko-device", state.device_id);

  // Whatever becomes of the request, what belonged to the old session is gone before it
  // leaves.
  const bool rotates = rotates_session(request.method, *url, endpoints);
  const bool is_delete = ascii_lowercase(request.method) == "delete";
  if (rotates) prepare_rotation(app, is_delete);

  // The client lives in `state`, which lives as long as the application: its answer never
  // outlives either.
  state.client->start(
      std::move(outgoing), kMaxResponseBody,
      [&app, &state, rotates, is_delete, done = std::move(done)](platform::HttpResult response) {
        // A 401 may end the session, which removes its file: that, and the answer after
        // it, run as a task.
        if (response && response->status == 401) {
          app.services.tasks.spawn([&app, &state, rotates, is_delete, done,
                                    response = std::move(response)]() mutable {
            done(read_api_response(app, state, rotates, is_delete, std::move(response)));
          });
          return;
        }
        done(read_api_response(app, state, rotates, is_delete, std::move(response)));
      });
}

}  // namespace zelko::api
