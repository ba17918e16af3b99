#include "links/passkey_handoff.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <thread>

#include "api/device_identity.hpp"
#include "api/native_api.hpp"
#include "bridge/commands.hpp"
#include "fakes/fake_http_client.hpp"
#include "fakes/test_app.hpp"
#include "links/deep_links.hpp"
#include "links/exchange.hpp"
#include "links/handoff_expiry.hpp"
#include "pages/pending_navigation.hpp"
#include "support/log_capture.hpp"
#include "windows/product_window.hpp"

namespace zelko {
namespace {

using nlohmann::json;
using testing::FakeAnswer;
using testing::FakeHttp;
using testing::HttpFault;
using testing::TestApp;

constexpr const char* kDevice = "0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
const std::string kCode = "Cd1_-Cd1_-Cd1_-Cd1_-Cd1_-Cd1_-Cd1_-Cd1_-Cd1";
const std::string kHandoffId = "Hx9-_Hx9-_Hx9-_Hx9-_Hx9-_Hx9-_Hx9-_Hx9-_Hx9";
constexpr std::size_t kSessionClient = 0;  // built first, on the jar
constexpr std::size_t kCookielessClient = 1;

struct HandoffApp {
  HandoffApp() {
    t.clock.set_unix_seconds(1'900'000'000);  // 2030-03-17
    t.app.platform.make_http_client = http.factory();
    auto clients = api::build_api_clients(t.app);
    if (!clients) throw std::runtime_error(clients.error());
    t.app.state.native_api = std::make_unique<api::NativeApiState>(kDevice, std::move(*clients));
    t.app.state.pending_navigation = std::make_unique<PendingNavigation>();
    t.app.state.handoff = std::make_unique<HandoffState>();
  }

  std::string prepare(HandoffPurpose purpose, std::optional<std::string> continuation = {}) {
    return prepare_passkey_handoff(t.app, purpose, std::move(continuation)).value()["challenge"];
  }
  // The redemption as the link starts it, then what it left for the main thread.
  void redeem_now(const std::string& code = kCode) {
    redeem(t.app, code);
    t.host.run_posted();
  }
  std::vector<std::string> outcomes() const {
    std::vector<std::string> out;
    for (const auto& e : t.host.events_named("passkey-handoff")) out.push_back(e.payload);
    return out;
  }
  std::size_t lates() const { return t.host.events_named("passkey-handoff-late").size(); }
  // The command's answer; nothing while the opener has not answered yet.
  using Opened = std::optional<std::expected<std::uint64_t, std::string>>;
  std::shared_ptr<Opened> open(std::string_view id, std::string_view expires_at) {
    auto answer = std::make_shared<Opened>();
    open_passkey_handoff(t.app, id, expires_at, [answer](auto r) {
      EXPECT_FALSE(*answer) << "answered twice";
      *answer = std::move(r);
    });
    return answer;
  }
  HandoffState& handoff() { return *t.app.state.handoff; }

  // Declared before the application, so a redemption still on a worker never outlives them.
  FakeHttp http;
  TestApp t;
};

std::optional<std::string> header(const testing::SentRequest& r, std::string_view name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return std::nullopt;
}

std::string exchange_url(const HandoffApp& h, std::string_view path) {
  return std::string(api::native_api_url(path, api::api_endpoints(h.t.config))->href());
}

FakeAnswer json_answer(int status, std::string body, platform::HttpHeaders headers = {}) {
  headers.emplace_back("content-type", "application/json");
  return {.status = status, .headers = std::move(headers), .body = std::move(body), .fault = {}};
}

TEST(PasskeyHandoff, OutcomeOfAnAnswer) {
  struct Case {
    HandoffPurpose purpose;
    const char* answer;
    const char* outcome;
  };
  const Case cases[] = {
      {HandoffPurpose::SignIn, R"({"signedIn":true})",
       R"({"kind":"signed-in","firstConfirmation":false})"},
      {HandoffPurpose::SignIn, R"({"signedIn":true,"firstConfirmation":true})",
       R"({"kind":"signed-in","firstConfirmation":true})"},
      {HandoffPurpose::SignIn, R"({"signedIn":true,"firstConfirmation":"true"})",
       R"({"kind":"signed-in","firstConfirmation":false})"},
      {HandoffPurpose::SignIn, R"({"signedIn":"true"})", R"({"kind":"refused"})"},
      {HandoffPurpose::SignIn, R"({"outcome":"proved"})", R"({"kind":"refused"})"},
      {HandoffPurpose::SignIn, R"([true])", R"({"kind":"refused"})"},
      {HandoffPurpose::Prove, R"({"outcome":"proved","minutes":5})",
       R"({"kind":"proved","minutes":5})"},
      {HandoffPurpose::Prove, R"({"outcome":"proved"})", R"({"kind":"proved","minutes":null})"},
      {HandoffPurpose::Prove, R"({"outcome":"Proved"})", R"({"kind":"refused"})"},
      {HandoffPurpose::Prove, R"({"signedIn":true})", R"({"kind":"refused"})"},
      {HandoffPurpose::Register,
       R"({"outcome":"added","name":"Key","credentialId":"c1","recoveryCodes":["a"]})",
       R"({"kind":"added","credentialId":"c1","name":"Key","suggested":null,"recoveryCodes":["a"]})"},
      {HandoffPurpose::Register, R"({"outcome":"proved"})", R"({"kind":"refused"})"},
      {HandoffPurpose::Register, R"("added")", R"({"kind":"refused"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome_of(c.purpose, json::parse(c.answer)).dump(), c.outcome) << c.answer;
}

// A sign-in: the verifier behind the challenge, the device and continuation go out without
// the session's cookies; the answer's cookies reach the jar only once the page still waits.
TEST(PasskeyHandoff, SignInExchangesCodeAndVerifierAndStoresTheSession) {
  HandoffApp h;
  const auto prepared =
      prepare_passkey_handoff(h.t.app, HandoffPurpose::SignIn, "next-42").value();
  const auto device = api::describe_device(kDevice);
  EXPECT_EQ(prepared["deviceLabel"], device.label);
  EXPECT_EQ(prepared["devicePlatform"], device.platform);
  EXPECT_EQ(prepared.begin().key(), "challenge");
  h.http.answer(json_answer(201, R"({"signedIn":true})", {{"set-cookie", "sid=s1; Path=/"}}));
  h.redeem_now();

  const auto sent = h.http.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url, exchange_url(h, api::kSignInExchangePath));
  EXPECT_EQ(sent[0].client, kCookielessClient);
  EXPECT_EQ(header(sent[0], "content-type"), "application/json");
  EXPECT_EQ(header(sent[0], "x-zelko-device"), kDevice);
  EXPECT_FALSE(header(sent[0], "idempotency-key"));
  const auto body = json::parse(sent[0].body.value());
  const std::string verifier = body["verifier"];
  EXPECT_TRUE(is_secret(verifier));
  EXPECT_EQ(handoff_challenge(verifier), prepared["challenge"]);
  const json expected = {{"code", kCode},          {"continuation", "next-42"},
                         {"deviceId", kDevice},    {"deviceLabel", device.label},
                         {"devicePlatform", device.platform}, {"verifier", verifier}};
  EXPECT_EQ(*sent[0].body, expected.dump()) << "compact, keys in byte order";

  EXPECT_EQ(h.outcomes(),
            std::vector<std::string>{R"({"kind":"signed-in","firstConfirmation":false})"});
  EXPECT_TRUE(h.t.app.state.native_api->jar->has_session());
  ASSERT_TRUE(h.t.host.window("product"));
  EXPECT_TRUE(h.t.host.window("product")->is_visible());
}

// The page's four commands reach the hand-off state.
TEST(PasskeyHandoff, Commands) {
  HandoffApp h;
  const auto call = [&](const std::string& command, json args) {
    bridge::Reply out = std::unexpected(std::string("no reply"));
    bridge::dispatch(h.t.app,
                     {.command = command, .args = std::move(args), .window_label = "product",
                      .page_url = "zelko-asset://localhost/index.html"},
                     [&](bridge::Reply r) { out = std::move(r); });
    return out;
  };
  const auto prepared = call("prepare_passkey_handoff", {{"purpose", "register"}});
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_TRUE(is_secret(prepared->at("challenge").get<std::string>()));
  ASSERT_TRUE(h.handoff().pending);
  EXPECT_EQ(h.handoff().pending->purpose, HandoffPurpose::Register);
  EXPECT_EQ(call("open_passkey_handoff", {{"handoffId", kHandoffId}, {"expiresAt", ""}}),
            bridge::Reply(600'000));
  EXPECT_EQ(call("open_passkey_handoff", {{"handoffId", "x"}, {"expiresAt", ""}}),
            std::unexpected(std::string("The hand-off id is not valid")));
  EXPECT_EQ(call("cancel_passkey_handoff", json::object()), bridge::Reply(nullptr));
  EXPECT_FALSE(h.handoff().pending);
  EXPECT_EQ(call("take_late_passkey_added", {{"ticket", nullptr}}), bridge::Reply(nullptr));
}

TEST(PasskeyHandoff, ChallengeIsTheUnpaddedBase64UrlOfTheSha256) {
  // SHA-256("abc"), RFC 4648 section 5 without padding.
  EXPECT_EQ(handoff_challenge("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
}

// The exchange of each purpose: which client, which headers, and what of the answer is kept.
TEST(PasskeyHandoff, ExchangeAnswers) {
  struct Case {
    const char* name;
    HandoffPurpose purpose;
    FakeAnswer answer;
    const char* outcome;
    std::size_t cookies;
  };
  const platform::HttpHeaders cookie = {{"set-cookie", "sid=s1; Path=/"},
                                        {"set-cookie", "csrf=c; Path=/"}};
  const Case cases[] = {
      {"SignIn201", HandoffPurpose::SignIn, json_answer(201, R"({"signedIn":true})", cookie),
       R"({"kind":"signed-in","firstConfirmation":false})", 2},
      {"SignIn500DropsCookies", HandoffPurpose::SignIn,
       json_answer(500, R"({"signedIn":true})", cookie), R"({"kind":"refused"})", 0},
      {"SignInNotJson", HandoffPurpose::SignIn, {.status = 200, .headers = cookie, .body = "<"},
       R"({"kind":"refused"})", 0},
      {"SignInUnreachable", HandoffPurpose::SignIn, {.fault = HttpFault::Connect},
       R"({"kind":"refused"})", 0},
      {"SignInBrokenBody", HandoffPurpose::SignIn,
       {.status = 200, .headers = cookie, .body = R"({"signedIn":true})",
        .fault = HttpFault::ReadMidBody},
       R"({"kind":"refused"})", 0},
      {"Prove", HandoffPurpose::Prove, json_answer(200, R"({"outcome":"proved","minutes":3})"),
       R"({"kind":"proved","minutes":3})", 0},
      {"ProveKeepsNoCapturedCookies", HandoffPurpose::Prove,
       json_answer(200, R"({"outcome":"proved"})", cookie), R"({"kind":"proved","minutes":null})",
       0},
      {"Register401", HandoffPurpose::Register, json_answer(401, R"({"error":"x"})"),
       R"({"kind":"refused"})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandoffApp h;
    h.http.answer(c.answer);
    const auto result =
        api::exchange(h.t.app, *h.t.app.state.native_api, c.purpose, {{"code", kCode}});
    EXPECT_EQ(result.outcome.dump(), c.outcome);
    EXPECT_EQ(result.set_cookies.size(), c.cookies);
    EXPECT_EQ(result.url.has_value(), std::string(c.outcome) != R"({"kind":"refused"})");
    const auto sent = h.http.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"code":")" + kCode + R"("})");
    const bool sign_in = c.purpose == HandoffPurpose::SignIn;
    EXPECT_EQ(sent[0].client, sign_in ? kCookielessClient : kSessionClient);
    EXPECT_EQ(sent[0].url,
              exchange_url(h, sign_in ? api::kSignInExchangePath : api::kExchangePath));
    const auto key = header(sent[0], "idempotency-key");
    EXPECT_EQ(key.has_value(), !sign_in);
    if (key) {
      EXPECT_TRUE(std::regex_match(
          *key, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
          << *key;
    }
    if (sign_in) {
      EXPECT_FALSE(h.t.app.state.native_api->jar->has_session()) << "not by itself";
    }
  }
}

TEST(PasskeyHandoff, EachExchangeHasItsOwnIdempotencyKeyAndCarriesTheSession) {
  HandoffApp h;
  auto& jar = *h.t.app.state.native_api->jar;
  const std::string set[] = {"sid=s1; Path=/"};
  jar.set_cookies(set, *url::parse("http://127.0.0.1:8000/"));
  h.http.answer(json_answer(200, "{}"));
  h.http.answer(json_answer(200, "{}"));
  (void)api::exchange(h.t.app, *h.t.app.state.native_api, HandoffPurpose::Register, json::object());
  (void)api::exchange(h.t.app, *h.t.app.state.native_api, HandoffPurpose::Register, json::object());
  const auto sent = h.http.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(header(sent[0], "idempotency-key"), header(sent[1], "idempotency-key"));
  EXPECT_EQ(header(sent[0], "cookie"), "sid=s1");
}

// A redemption finds the hand-off only once, only in time, and not after a cancel.
TEST(PasskeyHandoff, RedemptionTakesTheHandoffOnceAndOnlyInTime) {
  struct Case {
    const char* name;
    std::function<void(HandoffApp&)> before_link;
    std::size_t exchanges;
  };
  const Case cases[] = {
      {"InTime", [](HandoffApp& h) { h.t.clock.steady.store(h.t.clock.now() + std::chrono::seconds(599)); }, 1},
      {"After601Seconds", [](HandoffApp& h) { h.t.clock.steady.store(h.t.clock.now() + std::chrono::seconds(601)); }, 0},
      {"Cancelled", [](HandoffApp& h) { cancel_passkey_handoff(h.t.app); }, 0},
      {"Replayed", [](HandoffApp& h) { h.redeem_now(); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandoffApp h;
    h.http.answer(json_answer(200, R"({"outcome":"proved"})"));
    h.prepare(HandoffPurpose::Prove);
    c.before_link(h);
    h.redeem_now();
    EXPECT_EQ(h.http.requests().size(), c.exchanges);
    EXPECT_EQ(h.outcomes().size(), c.exchanges);
    EXPECT_FALSE(h.handoff().pending) << "the link used it up";
  }
}

// The second prepare's verifier is the one sent; a redemption under way when the page
// prepares again delivers nothing.
TEST(PasskeyHandoff, PreparingAgainReplacesTheHandoffAndSilencesOneUnderWay) {
  HandoffApp h;
  h.prepare(HandoffPurpose::SignIn);
  const std::string second = h.prepare(HandoffPurpose::SignIn);
  // The page prepares again while the exchange is on the wire.
  auto exchanged = json_answer(200, R"({"signedIn":true})", {{"set-cookie", "sid=s1; Path=/"}});
  exchanged.during = [&] { h.prepare(HandoffPurpose::SignIn); };
  h.http.answer(exchanged);
  h.http.answer({.status = 204});
  h.redeem_now();
  const auto sent = h.http.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(handoff_challenge(json::parse(*sent[0].body)["verifier"].get<std::string>()), second);
  EXPECT_TRUE(h.outcomes().empty());
  EXPECT_FALSE(h.t.app.state.native_api->jar->has_session()) << "an unwanted session";
  // ... signed out at the service with its own cookie, without the jar.
  EXPECT_EQ(sent[1].method, "DELETE");
  EXPECT_EQ(sent[1].url, exchange_url(h, "/api/zelko/session"));
  EXPECT_EQ(sent[1].client, kCookielessClient);
  EXPECT_EQ(header(sent[1], "cookie"), "sid=s1");
  EXPECT_TRUE(h.handoff().pending) << "the newest hand-off still waits";
}

// The outcome is checked on the worker and delivered on the main thread, where a cancel or
// a new hand-off may run in between: the last check is made there, just before delivery.
TEST(PasskeyHandoff, ACancelOnTheMainThreadOvertakesAnOutcomeAlreadyChecked) {
  const std::function<void(HandoffApp&)> page_moves_on[] = {
      [](HandoffApp& h) { cancel_passkey_handoff(h.t.app); },
      [](HandoffApp& h) { h.prepare(HandoffPurpose::SignIn); },
  };
  for (const auto& move_on : page_moves_on) {
    HandoffApp h;
    h.prepare(HandoffPurpose::SignIn);
    h.http.answer(json_answer(200, R"({"signedIn":true})", {{"set-cookie", "sid=s1; Path=/"}}));
    h.http.answer(json_answer(204, ""));
    redeem(h.t.app, kCode);  // checked on the worker: the page still waited
    move_on(h);              // ... and then stopped, before the main thread delivered
    h.t.host.run_posted();
    EXPECT_TRUE(h.outcomes().empty());
    EXPECT_FALSE(h.t.app.state.native_api->jar->has_session()) << "a session nobody waits for";
    // ... is signed out at the service, from a worker.
    for (int i = 0; i < 500 && h.http.requests().size() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto sent = h.http.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].method, "DELETE");
    EXPECT_EQ(sent[1].client, kCookielessClient);
    EXPECT_EQ(header(sent[1], "cookie"), "sid=s1");
  }
  // A registration is held already: the page hears of it as late, not as its outcome.
  HandoffApp h;
  ASSERT_TRUE(show_product_window(h.t.app, SettingsView::Closed));
  h.prepare(HandoffPurpose::Register);
  h.http.answer(json_answer(200, R"({"outcome":"added"})"));
  redeem(h.t.app, kCode);
  cancel_passkey_handoff(h.t.app);
  h.t.host.run_posted();
  EXPECT_TRUE(h.outcomes().empty());
  EXPECT_EQ(h.lates(), 1u);
  EXPECT_FALSE(take_late_passkey_added(h.t.app, 1).is_null());
}

TEST(PasskeyHandoff, RegistrationOutcomesAreHeldForThePage) {
  HandoffApp h;
  const std::string added = R"({"outcome":"added","credentialId":"c1","recoveryCodes":["r"]})";
  const std::string full =
      R"({"kind":"added","credentialId":"c1","name":null,"suggested":null,"recoveryCodes":["r"]})";

  ASSERT_TRUE(show_product_window(h.t.app, SettingsView::Closed));  // the late news is for it
  // The page waits and nothing else is held: only the ticket is sent.
  h.http.answer(json_answer(200, added));
  h.prepare(HandoffPurpose::Register);
  h.redeem_now();
  EXPECT_EQ(h.outcomes(), std::vector<std::string>{R"({"kind":"added","ticket":1})"});
  EXPECT_EQ(h.lates(), 0u);
  EXPECT_EQ(take_late_passkey_added(h.t.app, 1).dump(), full);
  EXPECT_TRUE(take_late_passkey_added(h.t.app, 1).is_null()) << "handed out once";

  // The page stops waiting during the exchange: held and announced.
  auto cancelled = json_answer(200, added);
  cancelled.during = [&] { cancel_passkey_handoff(h.t.app); };
  h.http.answer(cancelled);
  h.prepare(HandoffPurpose::Register);
  h.redeem_now();
  EXPECT_EQ(h.outcomes().size(), 1u);
  EXPECT_EQ(h.lates(), 1u);

  // The next while that one is held: announced as well, then its ticket sent.
  h.http.answer(json_answer(200, added));
  h.prepare(HandoffPurpose::Register);
  h.redeem_now();
  EXPECT_EQ(h.lates(), 2u);
  EXPECT_EQ(h.outcomes().back(), R"({"kind":"added","ticket":3})");

  // Without a ticket the oldest comes first.
  EXPECT_EQ(take_late_passkey_added(h.t.app, std::nullopt).dump(), full);
  EXPECT_FALSE(take_late_passkey_added(h.t.app, 3).is_null());
  EXPECT_TRUE(take_late_passkey_added(h.t.app, std::nullopt).is_null());
}

TEST(PasskeyHandoff, SignOutForgetsHeldOutcomes) {
  HandoffApp h;
  const std::string added = R"({"outcome":"added"})";
  h.http.answer(json_answer(200, added));
  h.prepare(HandoffPurpose::Register);
  h.redeem_now();
  // A sign-out during the exchange: its outcome is not even held.
  auto signed_out = json_answer(200, added);
  signed_out.during = [&] { h.handoff().clear_late_added(); };
  h.http.answer(signed_out);
  h.prepare(HandoffPurpose::Register);
  h.redeem_now();
  EXPECT_EQ(h.outcomes().size(), 1u);
  EXPECT_TRUE(take_late_passkey_added(h.t.app, 1).is_null());
  EXPECT_TRUE(take_late_passkey_added(h.t.app, std::nullopt).is_null());
  EXPECT_TRUE(take_late_passkey_added(h.t.app, 2).is_null());
}

TEST(PasskeyHandoff, LifetimeFromExpiresAt) {
  using std::chrono::milliseconds;
  const auto now = std::chrono::system_clock::time_point(milliseconds(1'893'456'000'000));  // 2030-01-01
  struct Case {
    const char* expires_at;
    std::int64_t lifetime_ms;
  };
  const Case cases[] = {
      {"2030-01-01T00:01:30.000Z", 90'000},
      {"2030-01-01T00:09:59.999Z", 599'999},
      {"2030-01-01T00:10:00.000Z", 600'000},
      {"2030-01-01T00:10:00.001Z", 600'000},  // over ten minutes: the full lifetime
      {"2030-01-01T00:00:00.001Z", 1},
      {"2030-01-01T00:00:00.000Z", 600'000},  // now
      {"2029-12-31T23:59:59.999Z", 600'000},  // past
      {"2031-01-01T00:00:00.000Z", 600'000},  // years ahead
      {"2030-01-01T00:00:00Z", 600'000},      // no milliseconds
      {"2030-01-01T00:01:30.000z", 600'000},
      {"2030-01-01 00:01:30.000Z", 600'000},
      {"2030-13-01T00:01:30.000Z", 600'000},
      {"2030-01-32T00:01:30.000Z", 600'000},
      {"2030-01-01T24:01:30.000Z", 600'000},
      {"2030-01-01T00:60:30.000Z", 600'000},
      {"2030-01-01T00:01:60.000Z", 600'000},
      {"+030-01-01T00:01:30.000Z", 600'000},
      {"", 600'000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(handoff_lifetime(c.expires_at, now).count(), c.lifetime_ms) << c.expires_at;
  // Day 31 counts on into the next month, for every month.
  EXPECT_EQ(parse_expires_at("2030-02-31T00:00:00.000Z"), parse_expires_at("2030-03-03T00:00:00.000Z"));
  EXPECT_EQ(parse_expires_at("1970-01-01T00:00:01.002Z"), 1002);
  EXPECT_EQ(parse_expires_at("1969-12-31T23:59:59.000Z"), -1000);
}

TEST(PasskeyHandoff, OpeningTheBrowser) {
  HandoffApp h;
  h.t.clock.set_unix_seconds(1'893'456'000);  // 2030-01-01
  const std::string origin = api::api_app_origin(api::api_endpoints(h.t.config));
  using Answer = std::expected<std::uint64_t, std::string>;

  EXPECT_EQ(**h.open(kHandoffId.substr(1), ""), Answer(std::unexpected("The hand-off id is not valid")));
  EXPECT_TRUE(h.t.opener.opened.empty());

  // Without a pending hand-off the lifetime is what the expiry says.
  EXPECT_EQ(**h.open(kHandoffId, "2030-01-01T00:01:30.000Z"), Answer(90'000u));
  EXPECT_EQ(h.t.opener.opened.back(), origin + "/passkey/desktop#" + kHandoffId);

  h.t.opener.fail = "No browser";
  EXPECT_EQ(**h.open(kHandoffId, ""), Answer(std::unexpected("Your browser could not be opened.")));
}

// The opener answers after the launch has started or failed, later than the call: the page
// hears of a browser that could not start from the call itself, not never.
TEST(PasskeyHandoff, TheAnswerWaitsForTheBrowsersLaunch) {
  using Answer = std::expected<std::uint64_t, std::string>;
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "the launch fails" : "the launch starts");
    HandoffApp h;
    h.t.opener.later = true;
    if (fails) h.t.opener.fail = "Operation not supported";
    const auto answer = h.open(kHandoffId, "");
    EXPECT_FALSE(*answer) << "answered before the opener";
    h.t.opener.answer_waiting();
    ASSERT_TRUE(*answer);
    EXPECT_EQ(**answer, fails ? Answer(std::unexpected("Your browser could not be opened."))
                              : Answer(600'000u));
  }
  // Through the command table the page's call is answered then too, once.
  HandoffApp h;
  h.t.opener.later = true;
  h.t.opener.fail = "Operation not supported";
  std::vector<bridge::Reply> replies;
  bridge::dispatch(h.t.app,
                   {.command = "open_passkey_handoff",
                    .args = {{"handoffId", kHandoffId}, {"expiresAt", ""}},
                    .window_label = "product",
                    .page_url = "zelko-asset://localhost/index.html"},
                   [&](bridge::Reply r) { replies.push_back(std::move(r)); });
  EXPECT_TRUE(replies.empty());
  h.t.opener.answer_waiting();
  EXPECT_EQ(replies, std::vector<bridge::Reply>{
                         std::unexpected(std::string("Your browser could not be opened."))});
}

// An earlier expiry shortens the pending hand-off; a later one does not lengthen it.
TEST(PasskeyHandoff, OpeningShortensThePendingHandoff) {
  using Answer = std::expected<std::uint64_t, std::string>;
  HandoffApp h;
  h.t.clock.set_unix_seconds(1'893'456'000);
  h.prepare(HandoffPurpose::Prove);
  h.t.clock.steady.store(h.t.clock.now() + std::chrono::seconds(100));
  EXPECT_EQ(**h.open(kHandoffId, ""), Answer(500'000u));
  EXPECT_EQ(**h.open(kHandoffId, "2030-01-01T00:01:30.000Z"), Answer(90'000u));
  h.t.clock.steady.store(h.t.clock.now() + std::chrono::seconds(91));
  h.redeem_now();
  EXPECT_TRUE(h.http.requests().empty()) << "expired by the shortened deadline";
}

// An origin the hand-off address cannot be built on, or that may not go to the browser,
// opens nothing and leaves the pending hand-off as it was.
TEST(PasskeyHandoff, AnAppOriginThatCannotBeOpenedIsRefused) {
  using Answer = std::expected<std::uint64_t, std::string>;
  for (const char* origin : {"", "not an origin", "mailto:desk@zelko.example", "zelko-asset://localhost",
                             "file:///passkey", "https://user:secret@app.zelko.example"}) {
    SCOPED_TRACE(origin);
    HandoffApp h;
    h.t.config.web_app_origin = origin;
    h.prepare(HandoffPurpose::Prove);
    const auto deadline = h.handoff().pending->expires_at;
    EXPECT_EQ(**h.open(kHandoffId, "2030-03-17T00:00:01.000Z"),
              Answer(std::unexpected("The app origin is not valid")));
    EXPECT_TRUE(h.t.opener.opened.empty());
    EXPECT_EQ(h.handoff().pending->expires_at, deadline) << "not shortened";
  }
}

// No window for the outcome: it is lost with a warning, but a held registration stays held.
TEST(PasskeyHandoff, AnOutcomeWithoutAWindowIsLostWithAWarning) {
  zelko::testing::LogCapture logged;
  for (const auto purpose : {HandoffPurpose::Prove, HandoffPurpose::Register}) {
    HandoffApp h;
    h.t.host.fail_create = "The window could not be created";
    h.http.answer(json_answer(200, purpose == HandoffPurpose::Prove ? R"({"outcome":"proved"})"
                                                                    : R"({"outcome":"added"})"));
    h.prepare(purpose);
    h.redeem_now();
    EXPECT_TRUE(h.outcomes().empty());
    EXPECT_FALSE(h.t.host.window("product"));
    if (purpose == HandoffPurpose::Register) {
      EXPECT_FALSE(take_late_passkey_added(h.t.app, 1).is_null()) << "still held";
    }
  }
  const auto text = logged.text();
  std::size_t warnings = 0;
  for (std::size_t at = 0;
       (at = text.find("[WARN] could not open a window for a passkey hand-off outcome", at)) !=
       std::string::npos;
       ++at)
    ++warnings;
  EXPECT_EQ(warnings, 2u) << text;
}

// A passkey link that is not valid starts no redemption: the hand-off still waits for its
// own link, which then redeems it.
TEST(PasskeyHandoff, AnInvalidPasskeyLinkLeavesThePendingHandoffAlone) {
  HandoffApp h;
  h.prepare(HandoffPurpose::Prove);
  const auto generation = h.handoff().pending_generation;
  const std::string verifier = h.handoff().pending->verifier;
  for (const std::string& link :
       {std::string("zelko://passkey"), "zelko://passkey?code=" + kCode.substr(1), "zelko://passkey?Code=" + kCode,
        "zelko://passkey/x?code=" + kCode, "zelko://passkey?code=" + kCode + "#f",
        "zelko://passkey?code=" + kCode + "&code=" + kCode})
    route_link(h.t.app, link);
  ASSERT_TRUE(h.handoff().pending);
  EXPECT_EQ(h.handoff().pending->verifier, verifier);
  EXPECT_EQ(h.handoff().pending_generation, generation);

  h.http.answer(json_answer(200, R"({"outcome":"proved"})"));
  route_link(h.t.app, "zelko://passkey?code=" + kCode);
  for (int i = 0; i < 500 && h.outcomes().empty(); ++i) {
    h.t.host.run_posted();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(h.outcomes(), std::vector<std::string>{R"({"kind":"proved","minutes":null})"});
  const auto sent = h.http.requests();
  ASSERT_EQ(sent.size(), 1u) << "only the valid link was redeemed";
  EXPECT_EQ(json::parse(*sent[0].body)["code"], kCode);
  EXPECT_EQ(json::parse(*sent[0].body)["verifier"], verifier);
}

TEST(PasskeyHandoff, SecretsNeverReachTheLog) {
  testing::LogCapture logged;
  HandoffApp h;
  h.prepare(HandoffPurpose::SignIn);
  h.t.opener.fail = "Could not open " + kHandoffId;
  (void)h.open(kHandoffId, "");
  h.http.answer(json_answer(200, R"({"signedIn":true})"));
  route_link(h.t.app, "zelko://passkey?code=" + kCode);
  const auto sent = [&] { return h.http.requests(); };
  for (int i = 0; i < 1000 && h.outcomes().empty(); ++i) {
    h.t.host.run_posted();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto text = logged.text();
  ASSERT_EQ(sent().size(), 1u) << "the link started the redemption";
  const std::string verifier = json::parse(*sent()[0].body)["verifier"];
  EXPECT_NE(text.find("passkey hand-off returned"), std::string::npos) << text;
  EXPECT_NE(text.find("could not open the browser"), std::string::npos) << text;
  for (const auto& secret : {kCode, kHandoffId, verifier})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
}

}  // namespace
}  // namespace zelko
