/*
 * Drives the `check_for_updates` and `install_update` commands with a scripted updater, mostly by
 * calling them directly and once through the bridge. A successful check stores its release in the
 * application's pending update, and an install takes it out again, so each install needs a check
 * before it. The tests script `t.updates`, run the commands, and then look at the replies, the
 * events sent to the page, the releases that reached the updater and the hand-over to the new
 * version.
 */
#include "update/updates.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <cstdlib>

#include "bridge/commands.hpp"
#include "fakes/test_app.hpp"
#include "support/error_of.hpp"
#include "support/log_capture.hpp"

namespace zelko {
namespace {

using nlohmann::json;
using testing::error_of;
using testing::TestApp;

// Only the version and the notes vary; the tests tell releases apart by version. Passing no notes
// makes the reply carry null.
update::Release release(std::string version, std::optional<std::string> notes = "Faster") {
  return {.version = std::move(version),
          .notes = std::move(notes),
          .url = "https://updates.zelko.example/zelko-desktop.tar.gz",
          .size = 3,
          .minisig = "sig"};
}

// A test application with the pending update in place, as both commands need it. The hand-over is
// replaced by one that records the version and returns what the test chose, so no new program is
// started.
struct UpdateApp : TestApp {
  UpdateApp() {
    app.state.pending_update = std::make_unique<PendingUpdate>();
    // Captures `this`, so an UpdateApp has to stay where it was built and must not be copied or
    // moved.
    app.hand_over = [this](const update::InstalledRelease& release)
        -> std::expected<void, std::string> {
      handed_over.push_back(release.version);
      return hand_over_result;
    };
  }
  std::vector<std::string> handed_over;
  // A default-built expected<void> is a success, so a hand-over fails only where a test assigns an
  // error.
  std::expected<void, std::string> hand_over_result;
  // Runs the command's function directly and returns its reply, without going through dispatch().
  // The name has to be a registered one, since the lookup result is used unchecked.
  bridge::Reply call(std::string_view name) {
    return bridge::find_command(name)->run(app, json::object(), "product");
  }
  bridge::Reply check() { return call("check_for_updates"); }
  bridge::Reply install() { return call("install_update"); }
};

// Runs with an environment variable set, then puts it back.
struct ScopedEnv {
  ScopedEnv(const char* variable, const char* value) : name(variable) {
    // Copied into a string before setenv runs, because the pointer from getenv may no longer be
    // valid once the variable changes.
    if (const char* old = std::getenv(name)) previous = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    // A variable that was unset is removed again and not left empty, as the two can mean different
    // things to the code reading it.
    if (previous) setenv(name, previous->c_str(), 1);
    else unsetenv(name);
  }
  const char* name;
  std::optional<std::string> previous;
};

TEST(UpdateCheck, ANewerReleaseIsReportedAndHeldNoneForgetsIt) {
  UpdateApp t;
  t.updates.check_result = release("0.2.17");
  auto r = t.check();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"currentVersion":"0.2.16","availableVersion":"0.2.17","notes":"Faster"})");
  // One check builds one updater, and with no override set it gets the endpoint and key of the
  // build.
  ASSERT_EQ(t.updates.built_with.size(), 1u);
  EXPECT_EQ(t.updates.built_with[0].endpoint, t.config.update_manifest_url);
  EXPECT_EQ(t.updates.built_with[0].public_key, t.config.update_public_key);

  // A release without notes, replacing the one held.
  t.updates.check_result = release("0.2.18", std::nullopt);
  EXPECT_EQ(t.check()->dump(),
            R"({"currentVersion":"0.2.16","availableVersion":"0.2.18","notes":null})");
  // The same version as the running one: nulls, and the held release is forgotten.
  t.updates.check_result = std::nullopt;
  EXPECT_EQ(t.check()->dump(),
            R"({"currentVersion":"0.2.16","availableVersion":null,"notes":null})");
  // Forgetting is seen from outside through the install: it is refused, and the updater below was
  // never asked to install anything.
  EXPECT_EQ(error_of(t.install()), kCheckBeforeInstalling);
  EXPECT_TRUE(t.updates.installed.empty());
}

// A failed check answers with its text and leaves the held release as it was.
TEST(UpdateCheck, FailuresReplyWithTheirTextAndKeepTheHeldRelease) {
  // One way for a check to fail. `refuse` makes building the updater fail, `check_error` the check
  // itself, and an expected text of "?" stands for any text that is not empty.
  struct Row {
    const char* what;
    const char* endpoint;  // through the development override; null: the build's own
    const char* refuse;
    std::optional<std::string> check_error;
    std::string expected;
  };
  // The rows fail at successive stages: reading the address, its scheme, building the updater, the
  // check. The uppercase scheme gets as far as the check, which its "offline" answer proves.
  const Row rows[] = {
      {"an address that does not parse", "https://exa mple.com/latest.json", "", {}, "?"},
      {"http", "http://127.0.0.1:9/latest.json", "", {}, std::string(kUpdateEndpointNotHttps)},
      {"an uppercase scheme is still https", "HTTPS://127.0.0.1:9/latest.json", "", "offline", "offline"},
      {"the updater refuses its settings", nullptr, "the public key is not a minisign key", {},
       "the public key is not a minisign key"},
      {"the check fails", nullptr, "", "the manifest has no version", "the manifest has no version"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    UpdateApp t;
    t.updates.check_result = release("0.2.17");
    // Puts 0.2.17 in the pending update while everything still works, so that there is a release
    // to lose.
    ASSERT_TRUE(t.check());
    std::optional<ScopedEnv> env;
    // Built in place, so no temporary restores the variable early. The optional keeps it set until
    // the end of the round, the install included.
    if (row.endpoint) env.emplace(kDevUpdateUrlVariable, row.endpoint);
    t.updates.refuse = row.refuse;
    if (row.check_error) t.updates.check_result = std::unexpected(*row.check_error);
    const std::string error = error_of(t.check());
    if (row.expected == "?")
      EXPECT_FALSE(error.empty());
    else
      EXPECT_EQ(error, row.expected);
    // The updater can be built again, so the install below gets through to it and shows which
    // release it was given.
    t.updates.refuse.clear();
    t.updates.install_result = std::unexpected("stop here");
    EXPECT_EQ(error_of(t.install()), "stop here");
    EXPECT_EQ(t.updates.installed, std::vector<std::string>{"0.2.17"}) << "the first release stayed";
  }
}

TEST(UpdateCheck, DevelopmentOverridesApplyOnlyToLocalBuilds) {
  // All three overrides stay set for the whole test; only the environment in the configuration
  // changes between the assertions.
  ScopedEnv url(kDevUpdateUrlVariable, "https://127.0.0.1:8443/latest.json");
  ScopedEnv key(kDevUpdatePublicKeyVariable, "dGVzdCBrZXk=");
  ScopedEnv ca(kDevUpdateCaVariable, "/tmp/ca.pem");
  BuildConfig config = TestApp().config;
  config.api_environment = ApiEnvironment::Local;
  EXPECT_EQ(updater_settings(config).endpoint, "https://127.0.0.1:8443/latest.json");
  EXPECT_EQ(updater_settings(config).public_key, "dGVzdCBrZXk=");
  EXPECT_EQ(updater_settings(config).extra_ca_file, "/tmp/ca.pem");
  for (ApiEnvironment environment : {ApiEnvironment::Staging, ApiEnvironment::Production}) {
    config.api_environment = environment;
    const update::UpdaterSettings settings = updater_settings(config);
    EXPECT_EQ(settings.endpoint, config.update_manifest_url);
    EXPECT_EQ(settings.public_key, config.update_public_key);
    EXPECT_EQ(settings.extra_ca_file, "");
  }
}

TEST(UpdateInstall, ProgressThenDownloadedThenLogAndHandOverWithoutAReply) {
  testing::LogCapture log;
  UpdateApp t;
  t.updates.check_result = release("0.2.17");
  ASSERT_TRUE(t.check());
  // The pieces add up to the total: 16384 + 16384 + 7232 = 40000.
  t.updates.chunks = {{16384, 40000}, {16384, 40000}, {7232, 40000}};
  const auto r = t.install();
  ASSERT_TRUE(r) << r.error();
  // A discarded JSON value marks a success that must not be answered, as opposed to a null, which
  // would be a reply.
  EXPECT_TRUE(r->is_discarded()) << "no reply: the application restarts";

  std::vector<std::string> sent;
  for (const auto& event : t.host.events) sent.push_back(event.name + " " + event.payload);
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"(native-update-progress {"chunkLength":16384,"contentLength":40000})",
                      R"(native-update-progress {"chunkLength":16384,"contentLength":40000})",
                      R"(native-update-progress {"chunkLength":7232,"contentLength":40000})",
                      "native-update-downloaded null"}));
  EXPECT_NE(log.text().find("[zelko_desktop_lib][INFO] desktop update installed; restarting"),
            std::string::npos);
  EXPECT_EQ(t.handed_over, std::vector<std::string>{"0.2.17"});
  EXPECT_EQ(error_of(t.install()), kCheckBeforeInstalling) << "the release was taken";
}

// A new version that does not come up: its reason reaches the page, and the release is gone.
TEST(UpdateInstall, AFailedHandOverIsTheInstallsError) {
  UpdateApp t;
  t.updates.check_result = release("0.2.17");
  ASSERT_TRUE(t.check());
  // The install itself succeeds here and only the step after it fails. The release has been taken
  // by then, so the second call asks for a new check.
  t.hand_over_result = std::unexpected("Version 0.2.17 did not start");
  EXPECT_EQ(error_of(t.install()), "Version 0.2.17 did not start");
  EXPECT_EQ(error_of(t.install()), kCheckBeforeInstalling);
}

// Through the bridge: the page's call of a successful install is never answered; a failed
// one is, once.
TEST(UpdateInstall, TheBridgeAnswersOnlyAFailedInstall) {
  for (const bool succeeds : {true, false}) {
    SCOPED_TRACE(succeeds ? "success" : "failure");
    UpdateApp t;
    t.updates.check_result = release("0.2.17");
    ASSERT_TRUE(t.check());
    if (!succeeds) t.updates.install_result = std::unexpected("no");
    std::atomic<int> replies = 0;
    // Fulfilled from inside the download. A promise can be set only once, so each round has its
    // own and runs one install.
    std::promise<void> downloading;
    t.updates.during_download = [&downloading] { downloading.set_value(); };
    bridge::dispatch(t.app, {"install_update", json::object(), "product", "zelko-asset://localhost/index.html"},
                     [&replies](bridge::Reply) { ++replies; });
    // Makes sure the install is under way before the tasks are stopped; stopping earlier could end
    // the test without an install to judge.
    downloading.get_future().wait();
    t.tasks.stop();  // lets the running install end
    EXPECT_EQ(replies, succeeds ? 0 : 1);
  }
}

TEST(UpdateInstall, FailuresReplyDropTheReleaseAndDoNotRestart) {
  // `before_downloaded` tells the scripted updater to fail ahead of the "downloaded" event, which
  // separates a broken transfer from a failure found after it.
  struct Row {
    const char* what;
    bool before_downloaded;
    const char* refuse;
    std::vector<std::string> events;
  };
  const Row rows[] = {
      {"the download fails", true, "", {R"(native-update-progress {"chunkLength":5,"contentLength":null})"}},
      {"the signature does not verify", false, "",
       {R"(native-update-progress {"chunkLength":5,"contentLength":null})", "native-update-downloaded null"}},
      {"the updater cannot be built", false, "the public key is not a minisign key", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    UpdateApp t;
    t.updates.check_result = release("0.2.17");
    ASSERT_TRUE(t.check());
    // A chunk with no known total, which reaches the page as "contentLength":null.
    t.updates.chunks = {{5, std::nullopt}};
    t.updates.fail_before_downloaded = row.before_downloaded;
    t.updates.install_result = std::unexpected("the updater's text");
    // Set only after the check has succeeded, so in the last row it is the install that cannot
    // build its updater.
    t.updates.refuse = row.refuse;
    EXPECT_EQ(error_of(t.install()), *row.refuse ? row.refuse : "the updater's text");
    std::vector<std::string> sent;
    for (const auto& event : t.host.events) sent.push_back(event.name + " " + event.payload);
    EXPECT_EQ(sent, row.events);
    EXPECT_TRUE(t.handed_over.empty());
    // Otherwise the last row's refusal could hide whether the release is still held.
    t.updates.refuse.clear();
    EXPECT_EQ(error_of(t.install()), kCheckBeforeInstalling) << "not put back";
  }
}

// While an install downloads, a second install finds nothing to take, and a check stores
// its own find without disturbing the install.
TEST(UpdateInstall, OverlappingCallsWhileDownloading) {
  UpdateApp t;
  t.updates.check_result = release("0.2.17");
  ASSERT_TRUE(t.check());
  t.updates.install_result = std::unexpected("stop");
  std::string second_install;
  t.updates.during_download = [&] {
    // Removed first, so the later install, which downloads too, does not run these steps again.
    t.updates.during_download = nullptr;
    second_install = error_of(t.install());
    t.updates.check_result = release("0.2.18");
    EXPECT_TRUE(t.check());
  };
  EXPECT_EQ(error_of(t.install()), "stop");
  EXPECT_EQ(second_install, kCheckBeforeInstalling);
  // Takes 0.2.18, which the check stored during the first install; the failure of that install did
  // not clear it.
  EXPECT_EQ(error_of(t.install()), "stop");
  EXPECT_EQ(t.updates.installed, (std::vector<std::string>{"0.2.17", "0.2.18"}));
}

TEST(UpdateCommands, BeforeStartUpTheStateIsUnavailable) {
  // A plain TestApp, without the pending update that UpdateApp adds. Both commands have to answer
  // with an error even though a release is on offer.
  TestApp t;
  t.updates.check_result = release("0.2.17");
  EXPECT_EQ(error_of(bridge::find_command("check_for_updates")->run(t.app, json::object(), "product")),
            kPendingUpdateUnavailable);
  EXPECT_EQ(error_of(bridge::find_command("install_update")->run(t.app, json::object(), "product")),
            kPendingUpdateUnavailable);
}

}  // namespace
}  // namespace zelko
