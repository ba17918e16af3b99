#pragma once
// The options a user may type: --version and --help answer on standard output and end the
// process before anything else starts (no display, no log file, no single-instance claim).
// Every other argument goes to the application, which ignores what it does not know.
#include <optional>
#include <string>
#include <vector>

namespace zelko {

// The text to print and exit with, when the arguments ask for --version or --help (each
// recognised only as a whole argument, the program path excluded; the first one wins);
// nothing when the application should run.
std::optional<std::string> informational_output(const std::vector<std::string>& args);

}  // namespace zelko
