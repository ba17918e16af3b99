// Differential test: generated variants of the web-platform-tests inputs go through
// zelko-url-tool and through node's URL class; both must give the same components or both
// fail. Generated setter calls on URLs from the data are compared the same way. Prints
// each mismatch and "N passed, M failed"; exit 77 (skipped) without node.
//
// usage: url_differential <wpt-url folder> <node_url.js> <zelko-url-tool> [variants [seed]]
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.hpp"
#include "wpt_data.hpp"

namespace {

using nlohmann::json;

constexpr int kSkipped = 77;
constexpr int kDefaultVariants = 4000;
constexpr std::uint64_t kDefaultSeed = 0x5eed'2024'0001;

// splitmix64: the same sequence on every machine and standard library.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
};

struct Case {
  std::string input;
  std::string base;  // empty: none
  bool has_base = false;
  std::string setter;  // set: input is an href and `value` goes to this setter
  std::string value;
};

// A position between UTF-8 characters, so insertions keep the text valid UTF-8.
std::size_t char_boundary(const std::string& s, Random& random) {
  std::size_t pos = random.below(s.size() + 1);
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

void mutate(std::string& s, Random& random) {
  static const std::vector<std::string> kInserts = {
      "\t", "\n", "\r", "%", "%2e", "%2E", "%41", "%zz", "%00", "\\", "\\\\", ".", "..", "/./",
      "/../", "/.%2e/", ":", ":0", ":80", ":443", ":8080", ":65535", ":65536", "[", "]", "[::1]",
      "@", ":@", "user:pass@", "?", "#", "//", " ", "0x", "1.2.3.4", "%5B", "%3A", "C:", "|",
  };
  switch (random.below(4)) {
    case 0: {  // flip the case of ASCII letters
      for (int i = 0, n = 1 + static_cast<int>(random.below(4)); i < n && !s.empty(); ++i) {
        char& c = s[random.below(s.size())];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      }
      break;
    }
    case 1: {  // delete one ASCII character
      if (s.empty()) break;
      std::size_t pos = random.below(s.size());
      if (static_cast<unsigned char>(s[pos]) < 0x80) s.erase(pos, 1);
      break;
    }
    default:
      s.insert(char_boundary(s, random), kInserts[random.below(kInserts.size())]);
      break;
  }
}

std::string escape_for_tool(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

bool contains_ignore_case(std::string_view text, std::string_view lower) {
  std::string folded(text);
  for (char& c : folded) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return folded.find(lower) != std::string::npos;
}

std::string without_tabs_and_newlines(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

bool is_special_protocol(std::string_view protocol) {
  for (std::string_view special : {"http:", "https:", "ws:", "wss:", "ftp:", "file:"}) {
    if (protocol == special) return true;
  }
  return false;
}

// Inputs on which node 20's URL class follows an older edition of the URL Standard than
// the web-platform-tests data (the library follows the current one) or has a bug of its
// own. Returns the reason, empty when node is expected to agree.
std::string node_deviation(const Case& c, const json& ours, const json& node) {
  // A setter case compares only when both sides start from the same URL.
  if (!c.setter.empty() && node.contains("before") && node["before"] != ours["before"]) {
    return "setter start differs";
  }
  // Non-special schemes have no default port, so a new protocol keeps port 0; node
  // drops it as if 0 were their default.
  if (c.setter == "protocol" && !node.contains("failure") && ours["port"] == "0" && node["port"] == "") {
    return "port 0 after protocol change";
  }
  // The pathname setter leaves query and fragment alone; node loses them when the new
  // path needs the "/." prefix of a hostless URL.
  if (c.setter == "pathname" && !node.contains("failure") && node["href"].get<std::string>().find("/.//") != std::string::npos &&
      (ours["search"] != node["search"] || ours["hash"] != node["hash"])) {
    return "query lost with /. prefix";
  }
  // The Standard now only lowercases ASCII domains; node still checks "xn--" labels as
  // Punycode and fails on invalid ones.
  if (contains_ignore_case(without_tabs_and_newlines(c.input), "xn--") ||
      contains_ignore_case(c.base, "xn--")) {
    return "xn-- label";
  }
  // Against a base with an opaque path only a lone fragment ("#x") resolves; node also
  // accepts other inputs that contain a '#' somewhere ("|#" against "test:test").
  if (c.has_base && ours.contains("failure") && !node.contains("failure")) {
    auto base = zelko::url::parse(c.base);
    std::string_view input = c.input;
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    if (base && base->has_opaque_path() && !input.starts_with('#')) return "opaque base";
  }
  // A hierarchical path never keeps "." or ".." segments; node sometimes leaves them in
  // after a segment that starts and ends with a dot ("/.C:./../x").
  if (!node.contains("failure")) {
    std::string path = node["pathname"].get<std::string>();
    if (path.starts_with('/') && (path.find("/../") != std::string::npos || path.ends_with("/..") ||
                                  path.find("/./") != std::string::npos || path.ends_with("/."))) {
      return "unresolved dot segment";
    }
  }
  if (ours.contains("failure")) return {};
  // A ".." that empties a non-special URL's path leaves the empty segment "" behind
  // (path state, double-dot step 2: "sc://h/a/.." is "sc://h/"); node drops it.
  if (!node.contains("failure") && ours["pathname"] == "/" && node["pathname"] == "" &&
      !is_special_protocol(ours["protocol"].get<std::string>())) {
    return "empty segment after ..";
  }
  // Only a first segment that is exactly a drive letter ("C:") survives ".." in a file
  // URL; node also keeps longer ones that merely start like one ("d:[::1]").
  if (!node.contains("failure") && ours["protocol"] == "file:") {
    std::string path = node["pathname"].get<std::string>();
    if (path.size() > 4 && path[0] == '/' && std::isalpha(static_cast<unsigned char>(path[1])) &&
        path[2] == ':' && path[3] != '/') {
      return "file drive-letter prefix";
    }
  }
  // A space before '?' or '#' in an opaque path is now encoded as %20; node keeps it.
  std::string pathname = ours["pathname"].get<std::string>();
  if (pathname.find("%20") != std::string::npos && !pathname.starts_with("/")) return "opaque path space";
  // '^' joined the path percent-encode set after node's version.
  if (pathname.find("%5E") != std::string::npos) return "^ in path";
  return {};
}

// The getter values as the tool prints them, for the setter cases run in-process.
json describe(const zelko::url::Url& url) {
  return {{"href", url.href()},         {"protocol", url.protocol()}, {"username", url.username()},
          {"password", url.password()}, {"host", url.host()},         {"hostname", url.hostname()},
          {"port", url.port()},         {"pathname", url.pathname()}, {"search", url.search()},
          {"hash", url.hash()},         {"origin", url.origin()}};
}

json apply_setter(const Case& c) {
  auto url = zelko::url::parse(c.input);
  if (!url) return {{"failure", true}};
  std::string before(url->href());
  if (c.setter == "protocol") (void)url->set_protocol(c.value);
  if (c.setter == "pathname") (void)url->set_pathname(c.value);
  if (c.setter == "search") (void)url->set_search(c.value);
  if (c.setter == "hash") (void)url->set_hash(c.value);
  json result = describe(*url);
  result["before"] = before;
  return result;
}

bool have_node() { return std::system("node --version > /dev/null 2>&1") == 0; }

int run_command(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr, "usage: url_differential <wpt-url folder> <node_url.js> <zelko-url-tool> [variants [seed]]\n");
    return 2;
  }
  const int variants = argc > 4 ? std::atoi(argv[4]) : kDefaultVariants;
  const std::uint64_t seed = argc > 5 ? std::strtoull(argv[5], nullptr, 0) : kDefaultSeed;
  if (!have_node()) {
    std::printf("node is not installed: differential test against node's URL class skipped\n");
    return kSkipped;
  }
  json data = zelko::url::testing::load_wpt_json(std::string(argv[1]) + "/urltestdata.json");
  if (!data.is_array()) {
    std::fprintf(stderr, "cannot read urltestdata.json in %s\n", argv[1]);
    return 2;
  }
  std::vector<Case> seeds;
  for (const json& test : data) {
    if (!test.is_object()) continue;
    Case c{test["input"].get<std::string>(), {}, false};
    if (test.contains("base") && test["base"].is_string()) {
      c.base = test["base"].get<std::string>();
      c.has_base = true;
    }
    seeds.push_back(std::move(c));
  }

  Random random{seed};
  std::vector<Case> cases;
  for (int i = 0; i < variants; ++i) {
    Case c = seeds[random.below(seeds.size())];
    for (std::size_t n = 1 + random.below(3); n > 0; --n) mutate(c.input, random);
    cases.push_back(std::move(c));
  }

  // Setter cases: a URL from the data and a setter value from setters_tests.json, either
  // possibly mutated. They run in-process, since the tool only parses.
  json setter_data = zelko::url::testing::load_wpt_json(std::string(argv[1]) + "/setters_tests.json");
  const std::vector<std::string> kSetters = {"protocol", "pathname", "search", "hash"};
  std::vector<std::vector<std::string>> setter_values(kSetters.size());
  for (std::size_t i = 0; i < kSetters.size(); ++i) {
    if (!setter_data.is_object()) break;
    for (const json& test : setter_data[kSetters[i]]) setter_values[i].push_back(test["new_value"].get<std::string>());
  }
  std::vector<Case> setter_cases;
  for (int i = 0; i < variants / 2 && setter_data.is_object(); ++i) {
    const Case& from = seeds[random.below(seeds.size())];
    auto base = zelko::url::parse(from.base);
    auto url = zelko::url::parse(from.input, from.has_base && base ? &*base : nullptr);
    if (!url) continue;
    std::size_t which = random.below(kSetters.size());
    Case c{std::string(url->href()), {}, false, kSetters[which], {}};
    if (random.below(2) == 0) {
      c.value = setter_values[which][random.below(setter_values[which].size())];
    } else {
      c.value = seeds[random.below(seeds.size())].input;
    }
    for (std::size_t n = random.below(3); n > 0; --n) mutate(c.value, random);
    setter_cases.push_back(std::move(c));
  }

  char dir_template[] = "/tmp/zelko-url-diff-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  std::string dir = dir_template;
  {
    std::ofstream tool_in(dir + "/tool.txt"), node_in(dir + "/node.jsonl");
    for (const Case& c : cases) {
      tool_in << escape_for_tool(c.input);
      if (c.has_base) tool_in << '\t' << escape_for_tool(c.base);
      tool_in << '\n';
      node_in << json::array({c.input, c.has_base ? json(c.base) : json(nullptr)}).dump() << '\n';
    }
    for (const Case& c : setter_cases) {
      node_in << json::array({c.input, nullptr, c.setter, c.value}).dump() << '\n';
    }
  }
  if (run_command(std::string("'") + argv[3] + "' --escaped < " + dir + "/tool.txt > " + dir + "/tool.out") != 0 ||
      run_command("node '" + std::string(argv[2]) + "' < " + dir + "/node.jsonl > " + dir + "/node.out") != 0) {
    std::fprintf(stderr, "running the tool or node failed; inputs kept in %s\n", dir.c_str());
    return 2;
  }
  std::vector<std::string> ours = read_lines(dir + "/tool.out");
  std::vector<std::string> theirs = read_lines(dir + "/node.out");
  if (ours.size() != cases.size() || theirs.size() != cases.size() + setter_cases.size()) {
    std::fprintf(stderr, "expected %zu and %zu answers, tool gave %zu and node %zu; inputs kept in %s\n",
                 cases.size(), cases.size() + setter_cases.size(), ours.size(), theirs.size(), dir.c_str());
    return 2;
  }
  for (const Case& c : setter_cases) {
    ours.push_back(apply_setter(c).dump());
    cases.push_back(c);
  }

  int passed = 0, failed = 0, excluded = 0;
  std::map<std::string, int> excluded_by_reason;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    json a = json::parse(ours[i]);
    json b = json::parse(theirs[i]);
    if (a == b) {
      ++passed;
      continue;
    }
    if (std::string reason = node_deviation(cases[i], a, b); !reason.empty()) {
      ++excluded;
      ++excluded_by_reason[reason];
      continue;
    }
    ++failed;
    std::string context = cases[i].has_base ? " against " + json(cases[i].base).dump() : "";
    if (!cases[i].setter.empty()) context = " with " + cases[i].setter + " = " + json(cases[i].value).dump();
    std::printf("FAIL %s%s\n  ours: %s\n  node: %s\n", json(cases[i].input).dump().c_str(), context.c_str(),
                ours[i].c_str(), theirs[i].c_str());
  }
  std::remove((dir + "/tool.txt").c_str());
  std::remove((dir + "/node.jsonl").c_str());
  std::remove((dir + "/tool.out").c_str());
  std::remove((dir + "/node.out").c_str());
  rmdir(dir.c_str());
  std::printf("%d inputs where node deviates from the current Standard were not compared:", excluded);
  for (const auto& [reason, count] : excluded_by_reason) std::printf(" %s %d;", reason.c_str(), count);
  std::printf("\n");
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
