/*
 * Checks which arguments produce version or help text and which give nothing, so that the program
 * carries on. Arguments reach informational_output behind a program path, as on a real command
 * line. The texts are compared with the build's settings, not with fixed copies.
 */
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include "config/settings.hpp"

namespace zelko {
namespace {

// Puts a program path first, because the function under test skips that entry.
std::optional<std::string> output_for(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/zelko-desktop");
  return informational_output(args);
}

TEST(CommandLine, VersionAndHelpAnswerOnlyAsWholeArguments) {
  // No output becomes an empty string, which fails the comparison below instead of throwing.
  const std::string version = output_for({"--version"}).value_or("");
  EXPECT_EQ(version, "Zelko Desktop " + std::string(settings::kVersion) + " (" +
                         std::string(settings::kApiEnvironment) + " API)\n");
  const std::string help = output_for({"--help"}).value_or("");
  EXPECT_TRUE(help.starts_with("Usage: zelko-desktop"));

  struct Row {
    std::vector<std::string> args;
    std::optional<std::string> expected;
  };
  // Options count only as whole arguments in exact case, at any position, and the first one found
  // decides: "--help --version" prints the help.
  const Row rows[] = {
      {{}, std::nullopt},
      {{"--autostart"}, std::nullopt},
      {{"--unknown", "zelko://rooms/general"}, std::nullopt},
      {{"--Version"}, std::nullopt},
      {{"--version=1"}, std::nullopt},
      {{"-v"}, std::nullopt},
      {{"zelko://rooms/general", "--version"}, version},
      {{"--help", "--version"}, help},
      {{"--version", "--help"}, version},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    EXPECT_EQ(output_for(row.args), row.expected);
  }
  // The program path is not an option, whatever it is called.
  EXPECT_EQ(informational_output({"--version"}), std::nullopt);
}

TEST(CommandLine, HelpListsTheOptionsThisBuildHas) {
  const std::string help = output_for({"--help"}).value_or("");
  for (const char* option : {"--autostart", "--version", "--help", "zelko:"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  // Checked both ways: the option is listed exactly when the build has it.
  EXPECT_EQ(help.find("--automation") != std::string::npos, settings::kAutomation);
}

}  // namespace
}  // namespace zelko
