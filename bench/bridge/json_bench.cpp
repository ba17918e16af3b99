// The bridge's JSON work on its own, in one process: a page's message of 1 MiB and 10 MiB
// read by parse_strict_json against nlohmann's reader with the duplicate-key callback it
// used before, and a reply of the same size written by append_json against nlohmann's
// dump. Best of 7, ms. Prints figures; always exits 0.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "util/json_text.hpp"
#include "util/strict_json.hpp"

namespace {

template <class F>
double best_ms(F f) {
  double best = 1e30;
  for (int i = 0; i < 7; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  using nlohmann::json;
  std::printf("%-8s%14s%14s%14s%14s%14s\n", "size", "read: old", "strict", "ratio",
              "write: dump", "append_json");
  for (const std::size_t mib : {1, 10}) {
    const std::string pad(mib << 20, 'x');
    // As the bridge holds a message: with room after the text.
    std::string message;
    const std::string text =
        R"({"id":1,"kind":"command","name":"api_request","args":{"body":")" + pad + "\"}}";
    message.reserve(text.size() + zelko::kJsonReadPadding);
    message = text;
    const auto keep_going = [](int, json::parse_event_t, json&) { return true; };
    const double old_read = best_ms([&] {
      const json value = json::parse(message.begin(), message.end(), keep_going, false);
    });
    const double new_read = best_ms([&] { const auto value = zelko::parse_strict_json(message); });
    const nlohmann::ordered_json reply = {{"status", 200}, {"body", pad + "\n\"\t"}};
    const double old_write = best_ms([&] {
      const std::string out = reply.dump(-1, ' ', false, json::error_handler_t::replace);
    });
    const double new_write = best_ms([&] { const std::string out = zelko::to_json_text(reply); });
    std::printf("%3zu MiB %14.2f%14.2f%13.3fx%14.2f%14.2f  (%.3fx)\n", mib, old_read, new_read,
                new_read / old_read, old_write, new_write, new_write / old_write);
  }
  return 0;
}
