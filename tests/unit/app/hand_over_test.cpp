/*
 * Hands over from one installed version to the next on a worker thread while the test thread
 * drains what is posted to a fake host, then checks the order of the steps, the exit status, the
 * log and the returned text. The fixture's callbacks append to one shared list, and its result
 * fields decide how each callback ends, so a test sets those fields first, calls run() and reads
 * the list afterwards. The last test calls the hand-over without draining the host, so that
 * close() alone has to release the worker.
 */
#include "app/hand_over.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "fakes/fake_host.hpp"
#include "support/log_capture.hpp"

namespace zelko {
namespace {

using testing::FakeHost;

// A hand-over on a worker while this thread plays the main loop.
struct HandOverRun {
  // The callbacks capture this and read the result fields only when they are called, so a test can
  // still change those fields after construction.
  HandOverRun()
      : hand_over(host,
                  {"/app/zelko-desktop", "--autostart", "zelko://rooms/1", "--automation",
                   "ZELKO:passkey?code=x", " zelko://rooms/2", "https://zelko.example/rooms/3"},
                  "0.2.16",
                  {.step_aside = [this] { steps.push_back("aside"); },
                   .come_back =
                       [this] {
                         steps.push_back("back");
                         return come_back;
                       },
                   .start =
                       [this](const std::filesystem::path& executable,
                              std::vector<std::string> args) {
                         steps.push_back("start " + executable.string());
                         started_with = std::move(args);
                         return start_result;
                       }}) {}

  // Has to be called on the thread that plays the main loop, because it runs the steps the worker
  // posts and waits for. Calling get() straight away would block that thread while the worker
  // waits for it.
  std::expected<void, std::string> run() {
    update::InstalledRelease release{
        .version = "0.2.17",
        .executable = "/app/versions/0.2.17/bin/zelko-desktop",
        .roll_back = [this]() -> std::expected<void, std::string> {
          steps.push_back("roll back");
          return roll_back_result;
        },
        .remove_old_versions = [this]() -> std::expected<std::vector<std::string>, std::string> {
          steps.push_back("remove old versions");
          return remove_result;
        }};
    // The async policy forces a real thread. A deferred task would never report ready from
    // wait_for, and the loop below would not end.
    auto outcome = std::async(std::launch::async, [&] { return hand_over(release); });
    while (outcome.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
      host.run_posted();
    // Catches a step posted after the last drain in the loop but before the worker finished.
    host.run_posted();
    return outcome.get();
  }

  FakeHost host;
  std::vector<std::string> steps;
  std::vector<std::string> started_with;
  // Left alone, these three results mean success, the last with an empty list of removed versions,
  // so a test sets only what it needs.
  std::expected<void, std::string> start_result;
  std::expected<void, std::string> roll_back_result;
  std::expected<std::vector<std::string>, std::string> remove_result;
  bool come_back = true;
  // Declared last, so the host and the fields used by the callbacks exist before it and outlive
  // it.
  HandOver hand_over;
};

// The new version is started without "--autostart" (the user asked for the install) and
// without the links this instance was started with (served then, not to be served again).
TEST(UpdateHandOver, TheNewVersionRunsAndThisOneEnds) {
  zelko::testing::LogCapture log;
  HandOverRun t;
  t.remove_result = std::vector<std::string>{"0.2.14", "0.2.15"};
  ASSERT_TRUE(t.run());
  // Old versions go only after the start succeeded, since a roll back would still need one of
  // them.
  EXPECT_EQ(t.steps, (std::vector<std::string>{"aside", "start /app/versions/0.2.17/bin/zelko-desktop",
                                                "remove old versions"}));
  // The scheme is matched whatever its case and despite a leading space, so three arguments are
  // dropped as links. The https address is not one of them and is passed on.
  EXPECT_EQ(t.started_with, (std::vector<std::string>{"/app/zelko-desktop", "--automation",
                                                      "https://zelko.example/rooms/3"}));
  EXPECT_EQ(t.host.exit_status, EXIT_SUCCESS);
  EXPECT_TRUE(t.hand_over.away());
  EXPECT_NE(log.text().find("removed desktop version 0.2.14"), std::string::npos);
  EXPECT_NE(log.text().find("removed desktop version 0.2.15"), std::string::npos);
}

// Old versions that cannot be removed do not undo a hand-over that worked.
TEST(UpdateHandOver, OldVersionsThatStayAreOnlyLogged) {
  zelko::testing::LogCapture log;
  HandOverRun t;
  t.remove_result = std::unexpected("Version 0.2.14 could not be removed: denied");
  ASSERT_TRUE(t.run());
  EXPECT_EQ(t.host.exit_status, EXIT_SUCCESS);
  EXPECT_NE(log.text().find("could not remove old desktop versions: Version 0.2.14 could not be "
                            "removed: denied"),
            std::string::npos);
}

// Every row fails the start. The steps are the same each time: even when the roll back fails, this
// instance still tries to come back. Only the text and the final state differ.
TEST(UpdateHandOver, ANewVersionThatDoesNotStartIsRolledBackAndThisOneCarriesOn) {
  struct Row {
    const char* what;
    std::expected<void, std::string> roll_back;
    bool come_back;
    const char* text;
  };
  const Row rows[] = {
      {"rolled back", {}, true, "Version 0.2.17 did not start; version 0.2.16 is in use again"},
      {"the roll back fails", std::unexpected("link: denied"), true,
       "Version 0.2.17 did not start, and making version 0.2.16 active again failed: link: denied"},
      {"another instance took the claim", {}, false,
       "Version 0.2.17 did not start; version 0.2.16 is in use again"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    zelko::testing::LogCapture log;
    HandOverRun t;
    t.start_result = std::unexpected("exited with status 1");
    t.roll_back_result = row.roll_back;
    t.come_back = row.come_back;
    const auto r = t.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), row.text);
    EXPECT_EQ(t.steps, (std::vector<std::string>{"aside", "start /app/versions/0.2.17/bin/zelko-desktop",
                                                  "roll back", "back"}));
    EXPECT_NE(log.text().find("desktop update 0.2.17 did not start (exited with status 1); "
                              "going back to 0.2.16"),
              std::string::npos);
    // Carrying on keeps the loop running; with another instance in charge this one ends.
    EXPECT_EQ(t.host.exit_status, row.come_back ? -1 : EXIT_SUCCESS);
    // An instance that could not come back stays away, just as after a successful hand-over.
    EXPECT_EQ(t.hand_over.away(), !row.come_back);
  }
}

// The loop ended before the hand-over reached it: the worker is not left waiting, and the
// step posted for the main thread does nothing if it ever runs.
TEST(UpdateHandOver, AnEndedLoopReleasesTheWaitingWorker) {
  HandOverRun t;
  update::InstalledRelease release{
      .version = "0.2.17", .executable = "/x", .roll_back = {}, .remove_old_versions = {}};
  auto outcome = std::async(std::launch::async, [&] { return t.hand_over(release); });
  // May run before or after the worker starts to wait; the result has to be the same in both
  // orders.
  t.hand_over.close();
  const auto r = outcome.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Zelko Desktop is closing; version 0.2.17 starts next time");
  // Runs the posted step late, if there is one. Had it still acted, "aside" would be in the list.
  t.host.run_posted();
  EXPECT_TRUE(t.steps.empty());
  EXPECT_FALSE(t.hand_over.away());
}

}  // namespace
}  // namespace zelko
