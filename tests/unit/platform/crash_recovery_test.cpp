#include "platform/crash_recovery.hpp"

#include <gtest/gtest.h>

namespace zelko::platform {
namespace {

using namespace std::chrono_literals;

TEST(CrashRecovery, ReloadsOnceThenGivesUpWithinAMinute) {
  struct Case {
    const char* what;
    std::vector<std::chrono::milliseconds> crashes;  // since the first
    std::vector<CrashResponse> responses;
  };
  using enum CrashResponse;
  const Case cases[] = {
      {"a single crash reloads", {0ms}, {Reload}},
      {"a second crash soon after gives up", {0ms, 2s}, {Reload, GiveUp}},
      {"just inside the minute", {0ms, 59'999ms}, {Reload, GiveUp}},
      {"a minute later is a new first crash", {0ms, 60s}, {Reload, Reload}},
      {"the minute counts from the last reload", {0ms, 61s, 90s}, {Reload, Reload, GiveUp}},
      {"after giving up the next crash reloads again", {0ms, 1s, 2s, 3s}, {Reload, GiveUp, Reload, GiveUp}},
  };
  for (const auto& c : cases) {
    CrashRecovery recovery;
    const CrashRecovery::Clock::time_point start{1000h};
    std::vector<CrashResponse> got;
    for (auto at : c.crashes) got.push_back(recovery.on_crash(start + at));
    EXPECT_EQ(got, c.responses) << c.what;
  }
}

}  // namespace
}  // namespace zelko::platform
