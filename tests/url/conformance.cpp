// Runs every case of the web-platform-tests URL data (urltestdata.json, the protocol,
// pathname, search and hash cases of setters_tests.json, toascii.json) against the library
// and prints each mismatch, then "N passed, M failed". Exit status 1 on any failure.
//
// usage: url_conformance <wpt-url folder>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "url/url.hpp"
#include "wpt_data.hpp"

namespace {

using nlohmann::json;
using zelko::url::Url;

// Cases that cannot pass, with the reason. Keyed by file and input.
// Domain to ASCII of non-ASCII domains goes through ICU's UTS #46 processing. Debian 12 has
// ICU 72, whose data is Unicode 15.0; Unicode 15.1 made these code points, disallowed
// before, mapped (U+04C0, U+2183, U+2F868) or ignored (U+180E, U+206B), and the data
// expects the newer tables. They can go once ICU is built on Unicode 15.1 or later.
const std::string kIcuMapped = "ICU 72 (Unicode 15.0) disallows this code point, which Unicode 15.1's UTS #46 maps";
const std::string kIcuIgnored = "ICU 72 (Unicode 15.0) disallows this code point, which Unicode 15.1's UTS #46 ignores";
const std::map<std::pair<std::string, std::string>, std::string> kKnownFailures = {
    {{"toascii.json", "\u04c0.com"}, kIcuMapped},
    {{"toascii.json", "\U0002f868.com"}, kIcuMapped},
    {{"toascii.json", "\u2183.com"}, kIcuMapped},
    {{"toascii.json", "look\u180eout.net"}, kIcuIgnored},
    {{"toascii.json", "look\u206bout.net"}, kIcuIgnored},
};

struct Tally {
  int passed = 0;
  int failed = 0;
  std::set<std::pair<std::string, std::string>> known_seen;

  void record(const std::string& file, const std::string& input, const std::string& problem) {
    if (problem.empty()) {
      ++passed;
      return;
    }
    if (kKnownFailures.contains({file, input})) {
      known_seen.insert({file, input});
      std::printf("known failure (%s): %s: %s\n", file.c_str(), json(input).dump().c_str(),
                  kKnownFailures.at({file, input}).c_str());
      return;
    }
    ++failed;
    std::printf("FAIL %s: %s: %s\n", file.c_str(), json(input).dump().c_str(), problem.c_str());
  }
};

std::string getter(const Url& url, const std::string& name) {
  if (name == "href") return std::string(url.href());
  if (name == "protocol") return std::string(url.protocol());
  if (name == "username") return std::string(url.username());
  if (name == "password") return std::string(url.password());
  if (name == "host") return std::string(url.host());
  if (name == "hostname") return std::string(url.hostname());
  if (name == "port") return std::string(url.port());
  if (name == "pathname") return std::string(url.pathname());
  if (name == "search") return std::string(url.search());
  if (name == "hash") return std::string(url.hash());
  if (name == "origin") return url.origin();
  return "<no getter " + name + ">";
}

// Compares the getters named in `expected`, returning a description of the differences.
std::string compare(const Url& url, const json& expected, std::initializer_list<const char*> names) {
  std::string problem;
  for (const char* name : names) {
    if (!expected.contains(name)) continue;
    std::string want = expected[name].get<std::string>();
    std::string got = getter(url, name);
    if (got != want) problem += std::string(name) + " " + json(got).dump() + " != " + json(want).dump() + "; ";
  }
  return problem;
}

constexpr std::initializer_list<const char*> kGetters = {
    "href", "protocol", "username", "password", "host", "hostname",
    "port", "pathname", "search", "hash", "origin"};

void run_urltestdata(const json& cases, Tally& tally) {
  for (const json& test : cases) {
    if (!test.is_object()) continue;  // comment
    std::string input = test["input"].get<std::string>();
    std::string problem;
    bool has_base = test.contains("base") && test["base"].is_string();
    auto base = zelko::url::parse(has_base ? test["base"].get<std::string>() : "about:blank");
    if (has_base && !base) {
      problem = "base does not parse";
    } else {
      auto url = zelko::url::parse(input, has_base ? &*base : nullptr);
      bool want_failure = test.value("failure", false);
      if (want_failure && url) problem = "parsed as " + std::string(url->href()) + ", want failure";
      if (!want_failure && !url) problem = "failed to parse";
      if (!want_failure && url) problem = compare(*url, test, kGetters);
    }
    tally.record("urltestdata.json", input + (has_base ? " against " + test["base"].get<std::string>() : ""), problem);
  }
}

void run_setters(const json& data, Tally& tally) {
  for (const char* setter : {"protocol", "pathname", "search", "hash"}) {
    for (const json& test : data[setter]) {
      std::string href = test["href"].get<std::string>();
      std::string value = test["new_value"].get<std::string>();
      std::string problem;
      auto url = zelko::url::parse(href);
      if (!url) {
        problem = "href does not parse";
      } else {
        std::string name = setter;
        if (name == "protocol") (void)url->set_protocol(value);
        if (name == "pathname") (void)url->set_pathname(value);
        if (name == "search") (void)url->set_search(value);
        if (name == "hash") (void)url->set_hash(value);
        problem = compare(*url, test["expected"], kGetters);
        // The setter's result must also survive a reparse unchanged.
        auto reparsed = zelko::url::parse(url->href());
        if (!reparsed || reparsed->href() != url->href()) problem += "href does not reparse to itself; ";
      }
      tally.record(std::string("setters_tests.json ") + setter, href + " <- " + value, problem);
    }
  }
}

// As web-platform-tests' toascii.window.js does through the URL constructor.
void run_toascii(const json& cases, Tally& tally) {
  for (const json& test : cases) {
    if (!test.is_object()) continue;
    std::string input = test["input"].get<std::string>();
    auto url = zelko::url::parse("https://" + input + "/x");
    std::string problem;
    if (test["output"].is_null()) {
      if (url) problem = "parsed as " + std::string(url->href()) + ", want failure";
    } else if (!url) {
      problem = "failed to parse";
    } else {
      std::string output = test["output"].get<std::string>();
      json expected = {{"host", output}, {"hostname", output}, {"pathname", "/x"},
                       {"href", "https://" + output + "/x"}};
      problem = compare(*url, expected, kGetters);
    }
    tally.record("toascii.json", input, problem);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: url_conformance <wpt-url folder>\n");
    return 2;
  }
  std::string dir = argv[1];
  json urltestdata = zelko::url::testing::load_wpt_json(dir + "/urltestdata.json");
  json setters = zelko::url::testing::load_wpt_json(dir + "/setters_tests.json");
  json toascii = zelko::url::testing::load_wpt_json(dir + "/toascii.json");
  if (!urltestdata.is_array() || !setters.is_object() || !toascii.is_array()) {
    std::fprintf(stderr, "cannot read the test data in %s\n", dir.c_str());
    return 2;
  }
  Tally tally;
  run_urltestdata(urltestdata, tally);
  run_setters(setters, tally);
  run_toascii(toascii, tally);
  // A known failure that passes again should leave the list.
  for (const auto& [key, reason] : kKnownFailures) {
    if (!tally.known_seen.contains(key)) {
      std::printf("FAIL known failure now passes, remove it from the list: %s %s\n", key.first.c_str(),
                  json(key.second).dump().c_str());
      ++tally.failed;
    }
  }
  if (!tally.known_seen.empty()) {
    std::printf("%zu known failures, listed above and counted in neither figure\n", tally.known_seen.size());
  }
  std::printf("%d passed, %d failed\n", tally.passed, tally.failed);
  return tally.failed == 0 ? 0 : 1;
}
