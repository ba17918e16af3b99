#include "api/native_api.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "fakes/fake_http_client.hpp"
#include "fakes/test_app.hpp"
#include "support/api_request_now.hpp"
#include "support/log_capture.hpp"

namespace zelko::api {
namespace {

using zelko::testing::FakeAnswer;
using zelko::testing::FakeHttp;
using zelko::testing::HttpFault;
using zelko::testing::TestApp;

constexpr const char* kDevice = "0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

// The application with its clients answered by the script.
struct ApiFixture {
  ApiFixture() {
    t.app.platform.make_http_client = http.factory();
    auto clients = build_api_clients(t.app);
    if (clients) state.emplace(kDevice, std::move(*clients));
  }

  std::expected<nlohmann::ordered_json, std::string> request(std::string method,
                                                             std::optional<std::string> body) {
    return zelko::testing::api_request_now(t.app, *state,
                       {.path = "/api/zelko/me",
                        .method = std::move(method),
                        .headers = {},
                        .body = std::move(body)});
  }

  TestApp t;
  FakeHttp http;
  std::optional<NativeApiState> state;
};

struct RequestCase {
  const char* name;
  const char* method;
  std::optional<std::size_t> body_size;  // a body of this many bytes, or none
  const char* error;                     // nullptr: the request is sent
  bool sends_body = false;
};

class ApiRequestChecks : public ::testing::TestWithParam<RequestCase> {};

// What the page asks for is checked before anything is sent; what passes is sent as asked,
// with the device header and the response limit.
TEST_P(ApiRequestChecks, RefuseBeforeSendingOrSendAsAsked) {
  const auto& c = GetParam();
  ApiFixture f;
  ASSERT_TRUE(f.state);
  f.http.answer({.status = 204});
  const std::optional<std::string> body =
      c.body_size ? std::optional(std::string(*c.body_size, 'a')) : std::nullopt;

  const auto reply = f.request(c.method, body);
  const auto sent = f.http.requests();
  if (c.error) {
    ASSERT_FALSE(reply) << reply->dump();
    EXPECT_EQ(reply.error(), c.error);
    EXPECT_TRUE(sent.empty()) << "nothing is sent";
    return;
  }
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["status"], 204);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, c.method);
  EXPECT_EQ(sent[0].url, native_api_url("/api/zelko/me", api_endpoints(f.t.config))->href());
  EXPECT_EQ(sent[0].client, 0u) << "the session client";
  EXPECT_EQ(sent[0].max_body, kMaxResponseBody);
  const platform::HttpHeaders::value_type device("x-zelko-device", kDevice);
  EXPECT_NE(std::ranges::find(sent[0].headers, device), sent[0].headers.end());
  if (c.sends_body) {
    ASSERT_TRUE(sent[0].body);
    EXPECT_EQ(sent[0].body->size(), *c.body_size);
  } else {
    EXPECT_FALSE(sent[0].body) << "an empty body is not sent at all";
  }
}

constexpr const char* kNotAllowed = "The native API method is not allowed";
constexpr const char* kTooLarge = "The native API request is too large";
constexpr const char* kReadOnly = "A read-only native API request cannot carry a body";

INSTANTIATE_TEST_SUITE_P(
    NativeApi, ApiRequestChecks,
    ::testing::Values(
        RequestCase{"Get", "GET", std::nullopt, nullptr},
        RequestCase{"Head", "HEAD", std::nullopt, nullptr},
        RequestCase{"Post", "POST", 5, nullptr, true},
        RequestCase{"Patch", "PATCH", 5, nullptr, true},
        RequestCase{"Delete", "DELETE", std::nullopt, nullptr},
        RequestCase{"Put", "PUT", std::nullopt, kNotAllowed},
        RequestCase{"Options", "OPTIONS", std::nullopt, kNotAllowed},
        RequestCase{"LowerCase", "get", std::nullopt, kNotAllowed},
        RequestCase{"MixedCase", "Delete", std::nullopt, kNotAllowed},
        RequestCase{"BodyAtTheLimit", "POST", kMaxRequestBody, nullptr, true},
        RequestCase{"BodyOneOver", "POST", kMaxRequestBody + 1, kTooLarge},
        RequestCase{"ReadOnlyOverTheLimitIsTooLarge", "GET", kMaxRequestBody + 1, kTooLarge},
        RequestCase{"GetEmptyBody", "GET", 0, nullptr},
        RequestCase{"PostEmptyBody", "POST", 0, nullptr},
        RequestCase{"GetWithBody", "GET", 1, kReadOnly},
        RequestCase{"HeadWithBody", "HEAD", 1, kReadOnly}),
    [](const auto& row) { return std::string(row.param.name); });

struct AnswerCase {
  const char* name;
  FakeAnswer answer;
  const char* error;  // nullptr: replied with the answer's status and body
  bool reachable;     // the flag afterwards; it starts the other way
  std::size_t body_size = 0;  // a body of this many bytes, made when the case runs
};

class ApiRequestAnswers : public ::testing::TestWithParam<AnswerCase> {};

// How each outcome of sending reaches the page, and what it says about reachability.
TEST_P(ApiRequestAnswers, ReplyAndReachability) {
  const auto& c = GetParam();
  ApiFixture f;
  ASSERT_TRUE(f.state);
  (void)f.state->note_reachable(!c.reachable);
  FakeAnswer answer = c.answer;
  if (c.body_size) answer.body.assign(c.body_size, 'a');
  const std::size_t body_size = answer.body.size();
  f.http.answer(std::move(answer));

  const auto reply = f.request("GET", std::nullopt);
  if (c.error) {
    ASSERT_FALSE(reply) << reply->dump().substr(0, 200);
    EXPECT_EQ(reply.error(), c.error);
  } else {
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["status"], c.answer.status);
    EXPECT_EQ((*reply)["body"].get<std::string>().size(), body_size);
  }
  EXPECT_EQ(f.state->reachable(), c.reachable);
}

constexpr const char* kUnreachable = "Zelko could not reach the API. Try again in a moment.";
constexpr const char* kUnreadable = "Zelko could not read the API response. Try again.";
constexpr const char* kResponseTooLarge = "The native API response is too large";
constexpr const char* kUnsupported = "The native API returned an unsupported response";

INSTANTIATE_TEST_SUITE_P(
    NativeApi, ApiRequestAnswers,
    ::testing::Values(
        AnswerCase{"Connect", {.fault = HttpFault::Connect}, kUnreachable, false},
        AnswerCase{"Timeout", {.fault = HttpFault::Timeout}, kUnreachable, false},
        AnswerCase{"ReadMidBody", {.fault = HttpFault::ReadMidBody}, kUnreadable, true},
        AnswerCase{"OverLimit", {.fault = HttpFault::OverLimit}, kResponseTooLarge, true},
        AnswerCase{"BodyAtTheLimit", {}, nullptr, true, kMaxResponseBody},
        AnswerCase{"BodyOneOver", {}, kResponseTooLarge, true, kMaxResponseBody + 1},
        AnswerCase{"ErrorStatusIsAReply", {.status = 500, .body = "down"}, nullptr, true},
        AnswerCase{"NotUtf8", {.body = "\xff"}, kUnsupported, true}),
    [](const auto& row) { return std::string(row.param.name); });

// Each request of either client ends after 20 seconds in all, whatever it waits on.
TEST(NativeApi, BothClientsStopARequestAfterTwentySeconds) {
  ApiFixture f;
  ASSERT_TRUE(f.state);
  const auto built = f.http.settings();
  ASSERT_EQ(built.size(), 2u);
  for (const auto& settings : built) {
    EXPECT_EQ(settings.total_limit, std::chrono::seconds(20));
    EXPECT_EQ(settings.user_agent, f.t.config.user_agent);
  }
  EXPECT_TRUE(built[0].cookies) << "the session client keeps the jar";
  EXPECT_FALSE(built[1].cookies);
}

// What writes the session file runs as a task, never on the thread the page's calls come
// in on: a 401 (which may end the session) is answered from a task, and the session
// client stores an answer's cookies where its blocking work runs; any other answer comes
// back on the calling thread.
TEST(NativeApi, WhatWritesTheSessionFileRunsAsATask) {
  struct Case {
    const char* name;
    int status;
    bool on_a_task;
  };
  const Case cases[] = {{"a 401", 401, true}, {"a 200", 200, false}, {"a 500", 500, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApiFixture f;
    ASSERT_TRUE(f.state);
    f.http.answer({.status = c.status, .headers = {}, .body = "{}", .fault = {}, .during = {}});
    std::promise<std::thread::id> answered_on;
    start_api_request(f.t.app, *f.state,
                      {.path = "/api/zelko/me", .method = "GET", .headers = {}, .body = {}},
                      [&](ApiReply) { answered_on.set_value(std::this_thread::get_id()); });
    auto thread = answered_on.get_future();
    ASSERT_EQ(thread.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(thread.get() != std::this_thread::get_id(), c.on_a_task);
  }
  // The cookie store's blocking work goes to the task pool.
  ApiFixture f;
  const auto built = f.http.settings();
  ASSERT_EQ(built.size(), 2u);
  ASSERT_TRUE(built[0].run_blocking);
  std::promise<std::thread::id> ran_on;
  built[0].run_blocking([&] { ran_on.set_value(std::this_thread::get_id()); });
  auto thread = ran_on.get_future();
  ASSERT_EQ(thread.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(thread.get(), std::this_thread::get_id());
}

// A response that arrived and could not be read is logged with the client's reason; the
// page gets the plain text.
TEST(NativeApi, AnUnreadableResponseIsLoggedWithItsReason) {
  zelko::testing::LogCapture logged;
  ApiFixture f;
  f.http.answer({.status = 200, .headers = {}, .body = "", .fault = HttpFault::ReadMidBody, .during = {}});
  const auto reply = f.request("GET", std::nullopt);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), kUnreadable);
  EXPECT_NE(logged.text().find("[WARN] native API response could not be read: Transferred a partial file"),
            std::string::npos)
      << logged.text();
}

// The session's cookies live by the application's clock: a Max-Age runs out when that clock
// says so (here the tests' clock, far from the real time).
TEST(NativeApi, TheSessionJarKeepsTheApplicationsTime) {
  ApiFixture f;
  ASSERT_TRUE(f.state);
  f.t.clock.set_unix_seconds(1'000'000);
  const auto api = url::parse("https://" + f.state->jar->host() + "/api/zelko/me");
  ASSERT_TRUE(api);
  const std::vector<std::string> set_cookie{"sid=1; Max-Age=60"};
  f.state->jar->set_cookies(set_cookie, *api);
  EXPECT_TRUE(f.state->jar->has_session());
  f.t.clock.set_unix_seconds(1'000'059);
  EXPECT_TRUE(f.state->jar->has_session());
  f.t.clock.set_unix_seconds(1'000'060);
  EXPECT_FALSE(f.state->jar->has_session()) << "expired at the sixtieth second of that clock";
}

}  // namespace
}  // namespace zelko::api
