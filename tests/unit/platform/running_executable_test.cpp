/*
 * Checks that running_executable gives an absolute path to the very file the kernel lists for this
 * process in /proc/self/exe.
 */
#include "platform/services.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace zelko::platform {
namespace {

TEST(RunningExecutable, TheRunningProgramIsNamedByAnAbsolutePath) {
  const auto exe = running_executable();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_TRUE(std::filesystem::equivalent(*exe, "/proc/self/exe"));
}

}  // namespace
}  // namespace zelko::platform
