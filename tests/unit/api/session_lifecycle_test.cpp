/*
 * Checks which requests and answers end or replace the signed-in session, and that everything tied
 * to it follows: jar, session file, passkey handoff, held outcomes, pending navigation,
 * notification watch and badge. The first tests run tables through the deciding functions alone.
 * Those after them build an application on a scripted HTTP client, seed one session, send requests
 * and compare the state with the events the page received. Answers are queued before the requests
 * that use them. The last test swaps the script for a client that answers by path, since
 * overlapping threads ask in no fixed order.
 */
#include "api/session_lifecycle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/native_api.hpp"
#include "fakes/fake_http_client.hpp"
#include "fakes/test_app.hpp"
#include "support/api_request_now.hpp"
#include "links/exchange.hpp"
#include "links/passkey_handoff.hpp"
#include "notify/notify_watch.hpp"
#include "pages/pending_navigation.hpp"
#include "session/session_file.hpp"
#include "support/log_capture.hpp"
#include "windows/product_window.hpp"

namespace zelko::api {
namespace {

using zelko::testing::FakeAnswer;
using zelko::testing::FakeHttp;
using zelko::testing::HttpFault;
using zelko::testing::SentRequest;
using zelko::testing::TestApp;

constexpr const char* kDevice = "0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr std::size_t kSessionClient = 0;  // built first, on the jar
// Position in build order, which the fake records with each sent request; it holds only while
// build_api_clients makes the client without the jar second.
constexpr std::size_t kCookielessClient = 1;

// Decided on the request made: the page's path as native_api_url resolves it.
TEST(SessionLifecycle, WhichRequestsRotateTheSession) {
  struct Case {
    const char* method;
    const char* path;
    bool rotates;
  };
  // Two rules are pinned here. DELETE rotates for a resolved path that begins with the session
  // path, query or not. The workspace path rotates for the other methods as well, GET included,
  // but only when it matches exactly and has no query. Escapes are decoded before comparing:
  // "sessio%6E" becomes "session", while "W%6Frkspace" becomes "Workspace" and fails on its
  // capital, and the incomplete "sessio%6" does not match.
  const Case cases[] = {
      {"DELETE", "/api/zelko/session", true},
      {"DELETE", "/api/zelko/sessions/42", true},  // a prefix, not a segment
      {"DELETE", "/api/zelko/session/workspace", true},
      {"DELETE", "/api/zelko/session?all=1", true},
      {"POST", "/api/zelko/session/workspace", true},
      {"GET", "/api/zelko/session/workspace", true},
      {"PATCH", "/api/zelko/session/workspace", true},
      {"POST", "/api/zelko/session", false},
      {"GET", "/api/zelko/session", false},
      {"POST", "/api/zelko/session/workspace?x=1", false},  // a query: another request
      {"POST", "/api/zelko/session/workspaces", false},
      {"POST", "/api/zelko/session/workspac", false},
      {"delete", "/api/zelko/session", false},  // the method as given, upper case only
      {"Delete", "/api/zelko/session", false},
      {"DELETE", "/api/zelko/Session", false},
      {"DELETE", "/api/zelko/sessio", false},
      {"DELETE", "/api/zelko/me", false},
      {"DELETE", "/api/zelko/me/session", false},
      // Other spellings of the same request.
      {"POST", "/api/zelko/session/workspace?", true},  // an empty query is none
      {"POST", "/api/zelko/session/%77orkspace", true},
      {"POST", "/api/zelko/session/W%6Frkspace", false},
      {"POST", "/api/zelko/%73ession/workspace", true},
      {"POST", "/api/zelko/session/workspace%3F", false},  // an escaped "?" is part of the name
      {"POST", "/api/zelko/session/workspace%20", false},
      {"DELETE", "/api/zelko/%73ession", true},
      {"DELETE", "/api/zelko/sessio%6E?x", true},
      {"DELETE", "/api/zelko/sessio%6", false},
  };
  const auto endpoints = api_endpoints(TestApp().config);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const auto url = native_api_url(c.path, endpoints);
    // Has to stop the test, because the next line dereferences the URL.
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(rotates_session(c.method, *url, endpoints), c.rotates) << url->href();
  }
}

TEST(SessionLifecycle, WhichAnswersEndTheSession) {
  struct Case {
    int status;
    const char* body;
    bool ended;
  };
  // Of the statuses listed only 401 ends the session, and a 401 is spared only by a JSON object
  // naming reauthentication-required exactly. "error" decides whenever it is present, even as null
  // or an object; "code" counts only without it. A body that cannot be parsed names nothing, so
  // such a 401 ends the session.
  const Case cases[] = {
      {401, R"({"error":"reauthentication-required"})", false},
      {401, R"({"code":"reauthentication-required"})", false},
      {401, R"({"error":"reauthentication-required","code":"expired"})", false},
      {401, R"({"error":"expired","code":"reauthentication-required"})", true},  // "error" first
      {401, R"({"error":null,"code":"reauthentication-required"})", true},
      {401, R"({"error":{"code":"reauthentication-required"}})", true},
      {401, R"({"error":["reauthentication-required"]})", true},
      {401, R"({"error":1})", true},
      {401, R"({"error":"Reauthentication-Required"})", true},
      {401, R"({"error":"reauthentication-required "})", true},
      {401, R"({"error":"expired"})", true},
      {401, R"({"message":"reauthentication-required"})", true},
      {401, "{}", true},
      {401, "", true},
      {401, "Unauthorized", true},
      {401, R"({"error":"reauthentication-required")", true},  // cut short
      {401, R"("reauthentication-required")", true},  // not an object
      {401, R"(["reauthentication-required"])", true},
      {401, "null", true},
      {403, R"({"error":"expired"})", false},
      {403, "", false},
      {400, "", false},
      {500, "not json", false},
      {200, R"({"error":"expired"})", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(native_session_has_ended(c.status, c.body), c.ended) << c.status << " " << c.body;
}

TEST(SessionLifecycle, RevocationCookieFromTheSignInAnswer) {
  struct Case {
    std::vector<std::string> set_cookies;
    const char* cookie;
  };
  // Each value is cut at its first ";", trimmed, and kept only if it contains "="; the kept pairs
  // are joined with "; ". So three values with sid, csrf and theme give "sid=s1; csrf=c2;
  // theme=dark". An empty name or an empty value still counts as a pair. Control characters drop
  // the whole value, except a tab. The explicit length 8 keeps the NUL and the x behind it, which
  // a plain literal would lose.
  const Case cases[] = {
      {{"sid=s1; Path=/; Max-Age=600; HttpOnly"}, "sid=s1"},
      {{"sid=s1; Path=/", "csrf=c2; Secure", "theme=dark"}, "sid=s1; csrf=c2; theme=dark"},
      {{" \tsid = s1 \t; Path=/"}, "sid = s1"},  // trimmed at both ends only
      {{"sid=a\tb"}, "sid=a\tb"},
      {{"sid=caf\xC3\xA9", "csrf=c2"}, "csrf=c2"},  // a byte above 0x7E anywhere drops it
      {{"sid=s1; Path=/\xFF"}, ""},
      {{"sid=s1\x7F"}, ""},
      {{"sid=s1\r\n", "csrf=c2"}, "csrf=c2"},
      {{std::string("sid=s1\0x", 8)}, ""},
      {{"HttpOnly; sid=s1"}, ""},  // only the text before the first ";"
      {{"; sid=s1"}, ""},
      {{"flag", "sid=s1"}, "sid=s1"},
      {{"=s1"}, "=s1"},
      {{"sid="}, "sid="},
      {{"flag; Path=/", "  ; x=1"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets show where each value starts and stops, so stray spaces are visible in a failure
    // message.
    for (const auto& v : c.set_cookies) shown += "[" + v + "]";
    EXPECT_EQ(revocation_cookie_header(c.set_cookies), c.cookie) << shown;
  }
}

// The application with every state object the session's changes reach, its clients
// answered by the script.
struct LifecycleApp {
  // Failures are thrown because gtest's ASSERT macros need a function returning void, which a
  // constructor is not; gtest reports the exception as a failed test.
  explicit LifecycleApp(bool product_window = true) {
    // Has to be in place before build_api_clients runs, since the clients are made through this
    // factory.
    t.app.platform.make_http_client = http.factory();
    auto clients = build_api_clients(t.app);
    if (!clients) throw std::runtime_error(clients.error());
    t.app.state.native_api = std::make_unique<NativeApiState>(kDevice, std::move(*clients));
    t.app.state.notify_watch = std::make_unique<NotifyWatch>();
    t.app.state.pending_navigation = std::make_unique<PendingNavigation>();
    t.app.state.handoff = std::make_unique<HandoffState>();
    // With product_window false the window is never created, and events and badge changes have no
    // way to the page.
    if (product_window && !show_product_window(t.app, SettingsView::Closed))
      throw std::runtime_error("no product window");
  }

  NativeApiState& native() { return *t.app.state.native_api; }
  SessionJar& jar() { return *native().jar; }
  HandoffState& handoff() { return *t.app.state.handoff; }
  // Expected to exist exactly while the jar holds a session, so tests look at it to see what would
  // survive a restart.
  std::filesystem::path session_file() const { return t.app.dirs.config / "desktop-session.json"; }

  // A signed-in session with something of it in every state object, and a badge shown.
  void sign_in_with_state() {
    const std::string set[] = {"sid=s1; Path=/; Max-Age=600"};
    // Stored as if this address had set the cookie. It has to agree with the API host of the test
    // configuration, because tests expect later requests to carry "sid=s1".
    jar().set_cookies(set, *url::parse("http://127.0.0.1:8000/session"));
    (void)prepare_passkey_handoff(t.app, HandoffPurpose::Prove, std::nullopt);
    hold_added();
    (void)t.app.state.pending_navigation->deliver(intent::Place{"rooms", std::nullopt});
    // Written straight into the fake, so the badge reads 3 even when there is no product window to
    // set it through.
    t.badge.shown = 3;
  }
  // Adds one held passkey outcome, as if it had arrived after the page stopped waiting. The ticket
  // is taken from last_ticket under the same lock, so it stays unique among those already given
  // out.
  void hold_added() {
    std::lock_guard lock(handoff().mutex);
    handoff().late_added.push_back(
        {.outcome = {{"kind", "added"}}, .ticket = ++handoff().last_ticket, .generation = 0});
  }
  // Reports only whether a handoff is pending, so nothing guarded by the mutex is used after the
  // lock is released.
  bool has_pending_handoff() {
    std::lock_guard lock(handoff().mutex);
    return handoff().pending.has_value();
  }
  std::size_t held() {
    std::lock_guard lock(handoff().mutex);
    return handoff().late_added.size();
  }
  bool has_pending_navigation() const {
    return t.app.state.pending_navigation->pending().has_value();
  }
  // Compared before and after a request: each time the old session's state is dropped, this number
  // is expected to go up by one.
  std::uint64_t watch_generation() const { return t.app.state.notify_watch->generation(); }

  // Sends without headers or body of its own. State is checked right after the call, so tests rely
  // on the session changes being finished when it returns. The error side holds a message when no
  // answer could be handed over.
  std::expected<nlohmann::ordered_json, std::string> send(std::string method, std::string path) {
    return zelko::testing::api_request_now(t.app, native(),
                       {.path = std::move(path), .method = std::move(method), .headers = {},
                        .body = std::nullopt});
  }
  // Payloads are JSON text in the order sent, so an event without data reads "null" and a flag
  // reads "true" or "false".
  std::vector<std::string> events(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& e : t.host.events_named(name)) out.push_back(e.payload);
    return out;
  }

  // Declared before the application, so nothing of the application outlives them.
  FakeHttp http;
  TestApp t;
};

// Names are compared exactly, including case. Absent gives nullopt, and a header sent twice gives
// a marker that equals no expected value, so a duplicate fails the comparison instead of passing
// on its first value.
std::optional<std::string> header(const SentRequest& r, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& [n, v] : r.headers)
    if (n == name) {
      if (found) return "(repeated)";
      found = v;
    }
  return found;
}

FakeAnswer json_answer(int status, std::string body) {
  return {.status = status,
          .headers = {{"content-type", "application/json"}},
          .body = std::move(body),
          .fault = {}};
}

// An answer that ends the session takes everything of it away and tells the page, after
// which nothing of it is sent; one that asks for re-authentication changes nothing. The
// page gets the answer either way.
TEST(SessionLifecycle, AnAnswerThatEndsTheSessionEndsItEverywhere) {
  struct Case {
    const char* name;
    FakeAnswer answer;
    bool ends;
  };
  // Both ending rows are 401, one with JSON and one with plain text, so the body's format alone
  // does not protect the session. The other rows each lack one condition: a different reason, a
  // different status, or a body that can be read.
  const Case cases[] = {
      {"Expired", json_answer(401, R"({"error":"expired"})"), true},
      {"NotJson", {.status = 401, .body = "Unauthorized"}, true},
      {"Reauthenticate", json_answer(401, R"({"error":"reauthentication-required"})"), false},
      {"Forbidden", json_answer(403, R"({"error":"expired"})"), false},
      {"NotUtf8", {.status = 401, .body = "\xFF"}, false},  // refused before it is read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LifecycleApp a;
    a.sign_in_with_state();
    // Without this check, finding no file afterwards would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(a.session_file()));
    const auto generation = a.watch_generation();
    a.http.answer(c.answer);
    // Queued for the second request below, which shows whether the cookie is still sent.
    a.http.answer({.status = 200});

    const auto reply = a.send("GET", "/api/zelko/me");
    // An answer refused before it is read may come back as an error, so the status is compared
    // only when there is a reply.
    if (reply) {
      EXPECT_EQ((*reply)["status"], c.answer.status) << "the page gets the answer";
    }
    EXPECT_EQ(a.jar().has_session(), !c.ends);
    // Checked apart from has_session, so cookies left behind under a cleared flag would be
    // noticed.
    EXPECT_EQ(a.jar().entries().empty(), c.ends);
    EXPECT_EQ(std::filesystem::exists(a.session_file()), !c.ends);
    EXPECT_EQ(a.watch_generation(), generation + (c.ends ? 1 : 0));
    EXPECT_EQ(a.has_pending_navigation(), !c.ends);
    EXPECT_EQ(a.has_pending_handoff(), !c.ends);
    EXPECT_EQ(a.held(), c.ends ? 0u : 1u);
    // An empty optional means the badge was cleared, which is different from showing 0.
    EXPECT_EQ(a.t.badge.shown, c.ends ? std::nullopt : std::optional<std::int64_t>(3));
    EXPECT_EQ(a.events("native-session-ended"),
              c.ends ? std::vector<std::string>{"null"} : std::vector<std::string>{});

    (void)a.send("GET", "/api/zelko/me");
    const auto sent = a.http.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(header(sent[0], "cookie"), "sid=s1");
    // After "Expired" the header must be missing altogether, not empty; after "Forbidden" it is
    // still "sid=s1".
    EXPECT_EQ(header(sent[1], "cookie"), c.ends ? std::nullopt : std::optional<std::string>("sid=s1"));
  }
}

// Without a product window the session still ends; only the page's news is dropped, and the
// badge stays as it was (it can only be changed through that window).
TEST(SessionLifecycle, WithoutAProductWindowTheSessionEndsSilently) {
  LifecycleApp a(false);
  a.sign_in_with_state();
  a.http.answer(json_answer(401, R"({"error":"expired"})"));
  (void)a.send("GET", "/api/zelko/me");
  EXPECT_FALSE(a.jar().has_session());
  EXPECT_FALSE(a.has_pending_handoff());
  // Looks at events of any name, so a cancelled handoff or reachability news sent without a window
  // would fail here too.
  EXPECT_TRUE(a.t.host.events.empty());
  EXPECT_EQ(a.t.badge.shown, 3);
}

// Exchanges for the signed-in user end the session as a page's request does; a sign-in's
// exchange, which carries no session, never does.
TEST(SessionLifecycle, ExchangeAnswersEndTheSessionOfTheSignedInPurposesOnly) {
  struct Case {
    const char* name;
    HandoffPurpose purpose;
    FakeAnswer answer;
    bool ends;
  };
  // The 401 with "expired" appears twice, for Prove and for SignIn, so the purpose alone makes the
  // difference between ending the session and leaving it.
  const Case cases[] = {
      {"ProveExpired", HandoffPurpose::Prove, json_answer(401, R"({"error":"expired"})"), true},
      {"RegisterEmpty", HandoffPurpose::Register, {.status = 401}, true},
      {"ProveReauthenticate", HandoffPurpose::Prove,
       json_answer(401, R"({"code":"reauthentication-required"})"), false},
      {"ProveForbidden", HandoffPurpose::Prove, json_answer(403, "{}"), false},
      {"SignInExpired", HandoffPurpose::SignIn, json_answer(401, R"({"error":"expired"})"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LifecycleApp a;
    a.sign_in_with_state();
    a.http.answer(c.answer);
    const auto result = exchange(a.t.app, a.native(), c.purpose, {{"code", "c"}});
    // The outcome is the same for all rows, so the caller cannot tell from it that the session
    // ended; only the state checked below shows that.
    EXPECT_EQ(result.outcome.dump(), R"({"kind":"refused"})");
    EXPECT_EQ(a.jar().has_session(), !c.ends);
    EXPECT_EQ(a.held(), c.ends ? 0u : 1u);
    EXPECT_EQ(a.events("native-session-ended").size(), c.ends ? 1u : 0u);
  }
}

// A rotating request drops what belonged to the old session before it leaves, whatever its
// fate; a DELETE also drops the held passkey outcomes, and again once it is over; once an
// answer arrived, what came in meanwhile for the old session is dropped again.
TEST(SessionLifecycle, RotatingRequests) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    // Empty means the request gets its scripted answer undisturbed.
    std::optional<HttpFault> fault;
    bool rotates;
    // Marks the rows that must also lose their held passkey outcomes; a workspace switch keeps
    // them.
    bool is_delete;
  };
  const Case cases[] = {
      {"WorkspaceSwitch", "POST", "/api/zelko/session/workspace", {}, true, false},
      {"WorkspaceUnreachable", "POST", "/api/zelko/session/workspace", HttpFault::Connect, true,
       false},
      {"SignOut", "DELETE", "/api/zelko/session", {}, true, true},
      {"SignOutUnreachable", "DELETE", "/api/zelko/session", HttpFault::Timeout, true, true},
      {"SignOutUnreadable", "DELETE", "/api/zelko/session", HttpFault::ReadMidBody, true, true},
      {"NotRotating", "POST", "/api/zelko/session", {}, false, false},
      // The request made decides, not the page's text.
      {"WorkspaceSwitchWithAnEmptyQuery", "POST", "/api/zelko/session/workspace?", {}, true,
       false},
      {"SignOutSpelledWithAnEscape", "DELETE", "/api/zelko/%73ession", {}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LifecycleApp a;
    a.sign_in_with_state();
    const auto generation = a.watch_generation();
    // A snapshot taken while the request is on the wire. It proves that the old session's state
    // went before the request left, which a check after the call could not tell from a later
    // cleanup.
    struct Seen {
      bool pending_handoff, navigation;
      std::size_t held, cancelled;
      std::uint64_t generation;
      std::optional<std::int64_t> badge;
    } seen{};
    FakeAnswer answer = json_answer(200, "{}");
    answer.fault = c.fault;
    // Called by the fake while it handles the request, for faulted requests as well, since the
    // expectations on the snapshot do not depend on the fault. It captures locals by reference,
    // which is fine because the request is over before they go out of scope.
    answer.during = [&] {
      // The snapshot comes first; the news added below would otherwise be counted in it.
      seen = {a.has_pending_handoff(), a.has_pending_navigation(), a.held(),
              a.events("passkey-handoff").size(), a.watch_generation(), a.t.badge.shown};
      // The old session's news arriving while the request is on the wire.
      a.hold_added();
      (void)a.t.app.state.pending_navigation->deliver(intent::Open{"/inbox"});
    };
    a.http.answer(answer);

    (void)a.send(c.method, c.path);
    // A body that breaks off still counts as answered, because the service had begun to reply and
    // may have acted on the request. With Connect and Timeout no answer arrived.
    const bool answered = c.fault != HttpFault::Connect && c.fault != HttpFault::Timeout;
    EXPECT_EQ(seen.pending_handoff, !c.rotates);
    EXPECT_EQ(seen.navigation, !c.rotates);
    // One outcome was held at sign-in. Only a DELETE has dropped it by now.
    EXPECT_EQ(seen.held, c.rotates && c.is_delete ? 0u : 1u);
    // The page hears of the cancelled handoff before the request leaves, and the check after the
    // call makes sure it is not told twice.
    EXPECT_EQ(seen.cancelled, c.rotates ? 1u : 0u);
    EXPECT_EQ(seen.generation, generation + (c.rotates ? 1 : 0));
    EXPECT_EQ(seen.badge, c.rotates ? std::nullopt : std::optional<std::int64_t>(3));
    if (c.rotates)
      EXPECT_EQ(a.events("passkey-handoff"), std::vector<std::string>{R"({"kind":"cancelled"})"});
    else
      EXPECT_TRUE(a.events("passkey-handoff").empty());

    // One outcome from sign-in plus one added on the wire makes 2 where nothing is dropped. A
    // DELETE drops the first before leaving and the second when it is over, even if it timed out.
    EXPECT_EQ(a.held(), c.is_delete ? 0u : 2u);
    // The navigation delivered on the wire goes only when a rotating request was answered; after a
    // timeout it stays, and so it does when nothing rotates.
    EXPECT_EQ(a.has_pending_navigation(), !(c.rotates && answered));
    // SignOut counts one step before leaving and one after its answer, so 2; SignOutUnreachable
    // stops at 1 and NotRotating at 0.
    EXPECT_EQ(a.watch_generation(), generation + (c.rotates ? (answered ? 2 : 1) : 0));
    // The scripted answer sets no cookie, so even a sign-out leaves "sid=s1" in the jar.
    EXPECT_TRUE(a.jar().has_session()) << "the service's answer decides the cookies";
  }
}

// Only changes of the flag reach the page, and only through the product window.
TEST(SessionLifecycle, ReachabilityIsReportedWhenItChanges) {
  for (const bool window : {true, false}) {
    SCOPED_TRACE(window ? "with the product window" : "without it");
    LifecycleApp a(window);
    // Two failures in a row and three answers in a row are there to show that a repeated result
    // sends no second event.
    const std::optional<HttpFault> faults[] = {HttpFault::Connect, HttpFault::Timeout, std::nullopt,
                                               HttpFault::ReadMidBody, std::nullopt,
                                               HttpFault::Connect};
    std::vector<bool> flags;
    for (const auto& fault : faults) {
      FakeAnswer answer{.status = 204};
      answer.fault = fault;
      a.http.answer(answer);
      (void)a.send("GET", "/api/zelko/me");
      flags.push_back(a.native().reachable());
    }
    // Connect and Timeout clear the flag; an answer sets it, even one whose body breaks off, as in
    // the fourth step.
    EXPECT_EQ(flags, (std::vector<bool>{false, false, true, true, true, false}));
    // The six results change the flag three times. The first "false" is reported because the flag
    // starts out as reachable. Without the window the flag follows just the same, but no event is
    // sent.
    const std::vector<std::string> reported{"false", "true", "false"};
    EXPECT_EQ(a.events("native-reachability"), window ? reported : std::vector<std::string>{});
  }
}

// The unwanted session is signed out with its own cookies on the client without the jar;
// the jar is neither read nor changed, and nothing of the cookies reaches the log.
TEST(SessionLifecycle, RevokingAnUnwantedSession) {
  // Started before the application is built, so the search for cookie text below covers its start
  // as well.
  testing::LogCapture logged;
  LifecycleApp a;
  a.sign_in_with_state();
  // A copy to compare with at the end; it would show a cookie sent, stored or removed through the
  // jar by mistake.
  const auto jar = a.jar().entries();
  const std::string captured[] = {"sid=Unwanted-1; Path=/; HttpOnly", "csrf=Unwanted-2; Secure"};

  a.http.answer({.status = 204});
  revoke_unwanted_session(a.t.app, a.native(), captured);
  // Only the text before the first ";" can be a pair, and "HttpOnly" has no "=". No answer is
  // queued for this call: a request sent here would take the next one and raise the count above 3.
  const std::string flag_only[] = {"HttpOnly; sid=Unwanted-3"};
  revoke_unwanted_session(a.t.app, a.native(), flag_only);  // no pair: nothing to sign out
  // The only call that gets no answer at all, and so the only one expected to log a warning.
  a.http.answer({.fault = HttpFault::Connect});
  revoke_unwanted_session(a.t.app, a.native(), captured);
  a.http.answer({.status = 500, .fault = HttpFault::ReadMidBody});
  revoke_unwanted_session(a.t.app, a.native(), captured);  // an answer came: nothing to say

  const auto text = logged.text();
  const auto sent = a.http.requests();
  // Four calls but three requests, as the one without a pair sends nothing.
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.method, "DELETE");
    EXPECT_EQ(r.url, native_api_url(kSignOutPath, api_endpoints(a.t.config))->href());
    EXPECT_EQ(r.client, kCookielessClient);
    // Attributes such as Path and Secure are gone, and the jar's own "sid=s1" is not mixed in.
    EXPECT_EQ(header(r, "cookie"), "sid=Unwanted-1; csrf=Unwanted-2");
    EXPECT_EQ(header(r, "x-zelko-device"), kDevice);
    EXPECT_EQ(header(r, "origin"), api_app_origin(api_endpoints(a.t.config)));
    EXPECT_FALSE(r.body);
  }
  EXPECT_EQ(a.jar().entries(), jar);
  const std::string warning = "could not revoke a session the window no longer asked for";
  // Found once and not again after that position, so the 500 whose body broke off logged nothing.
  const auto first = text.find(warning);
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << "once: " << text;
  // Every captured value contains this word, so one search covers all the cookies.
  EXPECT_EQ(text.find("Unwanted"), std::string::npos) << text;
}


// Answers by what is asked, so requests from any number of threads get fitting answers in
// any order, and hands the cookie store what each answer sets, as the real client does.
class RespondingClient final : public platform::HttpClient {
 public:
  using Respond = std::function<platform::HttpResponse(const platform::HttpRequest&)>;
  RespondingClient(platform::HttpClientSettings settings, Respond respond)
      : settings_(std::move(settings)), respond_(std::move(respond)) {}

  // Called from several threads without a lock here, so respond_ and the cookie hooks have to cope
  // with overlapping calls.
  std::expected<platform::HttpResponse, platform::HttpError> send(
      const platform::HttpRequest& request, std::size_t) override {
    const auto& hooks = settings_.cookies;
    // The header itself is not needed. Asking for it makes each request read the jar, so reads
    // overlap with the writes of other threads. A client without hooks skips both.
    if (hooks) (void)hooks->cookie_header(request.url);
    auto response = respond_(request);
    std::vector<std::string> set_cookies;
    for (const auto& [name, value] : response.headers)
      if (name == "set-cookie") set_cookies.push_back(value);
    // Stored before the answer is returned, so the jar has already changed when the caller judges
    // the status.
    if (hooks && !set_cookies.empty()) hooks->store(request.url, set_cookies);
    return response;
  }

 private:
  platform::HttpClientSettings settings_;
  Respond respond_;
};

// Sign-ins, reads that set cookies or find the session ended, workspace switches, sign-outs
// and the watcher's polls, all at once: afterwards the jar, its file and `has_session` agree.
TEST(SessionLifecycleConcurrency, JarFileAndHasSessionAgreeAfterOverlappingChanges) {
  // Numbers the requests across all threads, which gives each cookie set a value of its own; an
  // outdated write to the file then differs from the jar.
  std::atomic<int> counter{0};
  const auto respond = [&counter](const platform::HttpRequest& request) {
    const int n = counter.fetch_add(1);
    // Requests arrive with their resolved path: what the page calls /api/zelko/session is /session
    // here.
    const std::string path(url::parse(request.url)->pathname());
    const auto cookie = [](std::string pair) {
      return platform::HttpHeaders{{"set-cookie", pair + "; Path=/; Max-Age=600"}};
    };
    if (path == "/session" && request.method == "POST")
      return platform::HttpResponse{200, cookie("sid=s" + std::to_string(n)), "{}"};
    // Reached only by methods other than POST, which here means the sign-outs. Max-Age=0 makes the
    // jar remove the cookie.
    if (path == "/session")
      return platform::HttpResponse{204, {{"set-cookie", "sid=; Path=/; Max-Age=0"}}, ""};
    if (path == "/session/workspace")
      return platform::HttpResponse{200, cookie("sid=w" + std::to_string(n)), "{}"};
    if (path == "/notifications/feed")
      return platform::HttpResponse{200, {}, R"({"items":[],"unreadCount":0})"};
    if (path == "/notifications") return platform::HttpResponse{200, {}, "[]"};
    // Every fifth request finds the session ended, wherever it falls, and "?ended" does so
    // whatever the number.
    if (n % 5 == 0 || url::parse(request.url)->search() == "?ended") return platform::HttpResponse{401, {}, R"({"error":"expired"})"};
    // Six names are reused, so cookies are replaced as well as added: request 8 sets "c2=8",
    // request 14 sets "c2=14".
    return platform::HttpResponse{200, cookie("c" + std::to_string(n % 6) + "=" + std::to_string(n)),
                                  "{}"};
  };

  TestApp t;
  // The lambda refers to respond, which refers to counter. Both are declared before the
  // application and so outlive its clients.
  t.app.platform.make_http_client = [&respond](platform::HttpClientSettings settings)
      -> std::expected<std::unique_ptr<platform::HttpClient>, std::string> {
    return std::make_unique<RespondingClient>(std::move(settings), respond);
  };
  auto clients = build_api_clients(t.app);
  ASSERT_TRUE(clients) << clients.error();
  t.app.state.native_api = std::make_unique<NativeApiState>(kDevice, std::move(*clients));
  t.app.state.notify_watch = std::make_unique<NotifyWatch>();
  t.app.state.pending_navigation = std::make_unique<PendingNavigation>();
  t.app.state.handoff = std::make_unique<HandoffState>();
  NativeApiState& native = *t.app.state.native_api;

  constexpr int kRounds = 20;
  constexpr int kWorkers = 3;
  // Seven requests per round, so a worker sends 20 * 7 + 1 = 141, and three of them 423 in each
  // overlap.
  const std::pair<const char*, const char*> round[] = {
      {"POST", "/api/zelko/session"},           {"GET", "/api/zelko/me"},
      {"GET", "/api/zelko/me"},                 {"POST", "/api/zelko/session/workspace"},
      {"GET", "/api/zelko/me"},                 {"DELETE", "/api/zelko/session"},
      {"GET", "/api/zelko/me"},
  };
  const auto file = t.app.dirs.config / "desktop-session.json";
  // Every worker ends with `last`, so the outcome is known once all have ended; whatever
  // write comes last must then show it.
  const auto overlap = [&](const char* method, const char* path) {
    std::atomic<int> failures{0};
    const auto send = [&](const char* m, const char* p) {
      // Counts calls that gave no reply. A 401 is a reply and does not count, though it ends the
      // session.
      if (!zelko::testing::api_request_now(t.app, native, {.path = p, .method = m, .headers = {}, .body = std::nullopt}))
        ++failures;
    };
    {
      // This scope ends by joining every jthread, so the checks below it read a state no thread is
      // changing any more.
      std::vector<std::jthread> threads;
      for (int worker = 0; worker < kWorkers; ++worker)
        threads.emplace_back([&, worker] {
          for (int i = 0; i < kRounds; ++i)
            for (std::size_t k = 0; k < std::size(round); ++k) {
              // Workers start two entries apart, at 0, 2 and 4, and wrap around, so different
              // kinds of change meet instead of all workers signing in together.
              const auto& [m, p] = round[(k + worker * 2) % std::size(round)];
              send(m, p);
            }
          // Comes after the worker's own rounds, so no earlier sign-out or ended answer can follow
          // the last of these.
          send(method, path);
        });
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds * kWorkers; ++i) poll_once(t.app);
      });
    }
    EXPECT_EQ(failures.load(), 0);
    const CookieMap jar = native.jar->entries();
    // When the session has ended there is no file, and loading has to give an empty map for this
    // to hold. The time comes from the test's clock, the base for judging expiry.
    EXPECT_EQ(load_session_file(file, unix_seconds(t.clock.wall_time())), jar);
    EXPECT_EQ(native.jar->has_session(), !jar.empty());
    EXPECT_EQ(std::filesystem::exists(file), !jar.empty());
    return jar;
  };

  // The second run starts from the session left by the first, so its empty jar shows a real
  // session being ended.
  EXPECT_TRUE(overlap("POST", "/api/zelko/session").contains("sid"));
  EXPECT_TRUE(overlap("GET", "/api/zelko/me?ended").empty());
}

}  // namespace
}  // namespace zelko::api
