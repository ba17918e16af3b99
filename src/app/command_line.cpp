/*
 * Recognises the options that only ask for information and composes their text from the build
 * settings, leaving the printing and the exit to the caller.
 */
#include "app/command_line.hpp"

#include <string_view>

#include "config/settings.hpp"

namespace zelko {
namespace {

std::string version_text() {
  return "Zelko Desktop " + std::string(settings::kVersion) + " (" +
         std::string(settings::kApiEnvironment) + " API)\n";
}

std::string help_text() {
  std::string text =
      "Usage: zelko-desktop [OPTION...] [zelko:LINK...]\n"
      "\n"
      "The Zelko desktop application. A zelko: link opens its place in the running\n"
      "application, starting it when it is not running; several links open in the\n"
      "order given.\n"
      "\n"
      "Options:\n"
      "  --autostart   start quietly, without a window (used by launch at login)\n";
  // The option is listed only in builds whose settings turn automation on.
  if (settings::kAutomation)
    text += "  --automation  allow WebDriver sessions to drive the product window\n";
  text +=
      "  --version     print the version and exit\n"
      "  --help        print this help and exit\n";
  return text;
}

}  // namespace

std::optional<std::string> informational_output(const std::vector<std::string>& args) {
  // Starts at 1 to skip the program path. The first match returns, so "--help --version" gives the
  // help text.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--version") return version_text();
    if (args[i] == "--help") return help_text();
  }
  return std::nullopt;
}

}  // namespace zelko
