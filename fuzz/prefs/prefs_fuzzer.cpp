// libFuzzer target for the preferences file reader and the zoom rule. Beyond "no crash" it
// checks what the rest of the program relies on: a record read from a file is written back
// as a text that reads as the same record, and the zoom rule always lands on one of the
// eight menu steps and leaves them alone. The input is read from an exact-size heap copy,
// so ASan catches over-reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "prefs/native_preferences.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_zoom_rule(std::uint16_t percent) {
  const auto normal = zelko::normalize_zoom_percent(percent);
  check(normal >= 80 && normal <= 150 && normal % 10 == 0);
  check(zelko::normalize_zoom_percent(normal) == normal);
  if (percent >= 80 && percent <= 150) check(normal <= percent && percent - normal < 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto buffer = std::make_unique<char[]>(size);
  if (size > 0) std::memcpy(buffer.get(), data, size);
  const std::string_view text(buffer.get(), size);

  if (size >= 2) check_zoom_rule(static_cast<std::uint16_t>(data[0] | (data[1] << 8)));
  if (const auto read = zelko::read_preferences(text)) {
    check_zoom_rule(read->zoom_percent);
    check(zelko::read_preferences(zelko::format_preferences(*read)) == read);
  }
  return 0;
}
