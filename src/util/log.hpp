#pragma once
// The program's log: standard output and a rotating file, one line per message:
//   [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message      (UTC)
// Information and above are written. Never log a cookie, code, verifier, token or
// hand-off id.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelko::log {

inline constexpr std::string_view kTarget = "zelko_desktop_lib";

struct Options {
  std::filesystem::path dir;  // empty: standard output only
  std::string base_name = "zelko-desktop";
  std::size_t max_bytes = 2'000'000;
  std::size_t kept_files = 3;
  bool to_stdout = true;
};

// Sets up the outputs; before it (and in tests) lines go to standard output.
std::expected<void, std::string> init(const Options& options);
void flush();

void info(std::string_view message, std::string_view target = kTarget);
void warn(std::string_view message, std::string_view target = kTarget);
void error(std::string_view message, std::string_view target = kTarget);

}  // namespace zelko::log
