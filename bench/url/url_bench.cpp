// Parses every web-platform-tests URL input (with its base), and a generated set of ordinary
// https URLs, many times and prints URLs per second beside the same loop run by node's URL
// class, and the ratio. Figures only: the
// speed goal (faster than node) is read off the output, never asserted.
//
// usage: url_bench [wpt-url folder] [node_bench.js] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "realistic_urls.hpp"
#include "url/url.hpp"
#include "wpt_data.hpp"

namespace {

struct Case {
  std::string input;
  std::optional<zelko::url::Url> base;
  std::string base_text;
};

std::size_t run(const std::vector<Case>& cases, int rounds) {
  std::size_t bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    for (const Case& c : cases) {
      auto url = zelko::url::parse(c.input, c.base ? &*c.base : nullptr);
      bytes += url ? url->href().size() : 1;
    }
  }
  return bytes;
}

// Best of several batches, so a busy machine disturbs the figure less; node's side does
// the same.
constexpr int kBatches = 5;

double measure(const std::vector<Case>& cases, int rounds) {
  run(cases, std::max(1, rounds / 8));  // warm-up
  const int per_batch = std::max(1, rounds / kBatches);
  double best = 0;
  for (int batch = 0; batch < kBatches; ++batch) {
    auto start = std::chrono::steady_clock::now();
    std::size_t bytes = run(cases, per_batch);
    std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    if (bytes == 0) std::puts("");  // keeps the loop observable
    best = std::max(best, static_cast<double>(per_batch) * static_cast<double>(cases.size()) / seconds.count());
  }
  return best;
}

std::optional<double> measure_node(const std::vector<Case>& cases, const std::string& script, int rounds) {
  if (std::system("node --version > /dev/null 2>&1") != 0) return std::nullopt;
  std::string path = "/tmp/zelko-url-bench-cases.json";
  {
    nlohmann::json list = nlohmann::json::array();
    for (const Case& c : cases) {
      list.push_back({c.input, c.base ? nlohmann::json(c.base_text) : nlohmann::json(nullptr)});
    }
    std::ofstream(path) << list.dump();
  }
  std::string command = "node '" + script + "' " + path + " " + std::to_string(rounds);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
  int status = pclose(pipe);
  std::remove(path.c_str());
  auto result = nlohmann::json::parse(output, nullptr, false);
  if (status != 0 || !result.is_object()) return std::nullopt;
  return result["urls_per_second"].get<double>();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ZELKO_WPT_URL_DIR;
  std::string script = argc > 2 ? argv[2] : ZELKO_NODE_BENCH_JS;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 2000;

  auto data = zelko::url::testing::load_wpt_json(dir + "/urltestdata.json");
  if (!data.is_array()) {
    std::fprintf(stderr, "cannot read %s/urltestdata.json\n", dir.c_str());
    return 2;
  }
  std::vector<Case> all;
  for (const auto& test : data) {
    if (!test.is_object()) continue;
    Case c{test["input"].get<std::string>(), std::nullopt, {}};
    if (test.contains("base") && test["base"].is_string()) {
      c.base_text = test["base"].get<std::string>();
      auto base = zelko::url::parse(c.base_text);
      if (!base) continue;
      c.base = *base;
    }
    all.push_back(std::move(c));
  }
  std::vector<Case> valid;
  for (const Case& c : all) {
    if (zelko::url::parse(c.input, c.base ? &*c.base : nullptr)) valid.push_back(c);
  }
  // Domains with non-ASCII characters, the only ones that take the Unicode mapping path;
  // failures included, so the set does not change with what the mapping accepts.
  std::vector<Case> unicode_hosts;
  auto toascii = zelko::url::testing::load_wpt_json(dir + "/toascii.json");
  if (toascii.is_array()) {
    for (const auto& test : toascii) {
      if (!test.is_object()) continue;
      std::string domain = test["input"].get<std::string>();
      if (std::ranges::any_of(domain, [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; })) {
        unicode_hosts.push_back(Case{"https://" + domain + "/x", std::nullopt, {}});
      }
    }
  }

  // Ordinary URLs as pages and links carry them: the common case the parser is tuned for.
  std::vector<Case> realistic;
  for (std::string& input : zelko::url::testing::realistic_urls()) {
    realistic.push_back(Case{std::move(input), std::nullopt, {}});
  }

  std::printf("%-28s %14s %14s %8s\n", "inputs", "zelko URLs/s", "node URLs/s", "ratio");
  for (const auto& [name, cases] : {std::pair{"all WPT inputs", &all}, std::pair{"WPT inputs that parse", &valid},
                                    std::pair{"non-ASCII hosts", &unicode_hosts},
                                    std::pair{"realistic https URLs", &realistic}}) {
    if (cases->empty()) continue;
    // The same number of parses per row, so each row takes about as long as the WPT one.
    const int row_rounds = std::max(1, static_cast<int>(static_cast<double>(rounds) * static_cast<double>(all.size()) /
                                                        static_cast<double>(cases->size())));
    double ours = measure(*cases, row_rounds);
    auto node = measure_node(*cases, script, row_rounds);
    if (node) {
      std::printf("%-22s %5zu %14.0f %14.0f %7.2fx\n", name, cases->size(), ours, *node, ours / *node);
    } else {
      std::printf("%-22s %5zu %14.0f %14s %8s\n", name, cases->size(), ours, "(no node)", "-");
    }
  }
  return 0;
}
