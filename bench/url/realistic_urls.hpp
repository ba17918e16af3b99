// A deterministic set of ordinary absolute URLs, the kind a browser sees all day: https
// (a few http), hosts with subdomains, paths of several segments, queries with '&' and
// '=', fragments, and a few percent-escapes, IDN hosts and ports. Generated rather than
// committed so the set stays small in the repository and the same on every machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelko::url::testing {

inline std::vector<std::string> realistic_urls(std::size_t count = 10'000, std::uint64_t seed = 0x7e57'0b5e'55ed) {
  // splitmix64: the same sequence on every machine and standard library.
  std::uint64_t state = seed;
  auto next = [&state] {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  auto below = [&next](std::size_t n) { return static_cast<std::size_t>(next() % n); };
  auto percent = [&below](std::size_t p) { return below(100) < p; };
  auto pick = [&below](const auto& list) -> std::string_view { return list[below(list.size())]; };

  static constexpr std::array<std::string_view, 24> kWords = {
      "news", "article", "search", "images", "product", "user", "profile", "static", "assets", "js",
      "css", "docs", "blog", "2024", "category", "item", "view", "index", "api", "v2", "content",
      "media", "download", "help"};
  static constexpr std::array<std::string_view, 10> kSubdomains = {
      "www", "api", "cdn", "m", "static", "mail", "docs", "shop", "en", "img"};
  static constexpr std::array<std::string_view, 10> kTlds = {
      "com", "org", "net", "de", "io", "co.uk", "fr", "jp", "info", "dev"};
  // Non-ASCII labels, so the set exercises domain-to-ASCII as real pages do now and then.
  static constexpr std::array<std::string_view, 6> kIdnLabels = {
      "m\xC3\xBCnchen", "b\xC3\xBC" "cher", "caf\xC3\xA9", "\xE4\xBE\x8B\xE3\x81\x88",
      "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80", "stra\xC3\x9F" "e"};
  static constexpr std::array<std::string_view, 5> kEscapes = {"%20", "%C3%A9", "%2F", "%E2%82%AC", "%3D"};
  static constexpr std::string_view kLabelChars = "abcdefghijklmnopqrstuvwxyz0123456789";
  static constexpr std::string_view kFileTypes[] = {".html", ".php", ".jpg", ".js", ""};

  auto label = [&](std::size_t min, std::size_t max) {
    std::string s;
    std::size_t length = min + below(max - min + 1);
    for (std::size_t i = 0; i < length; ++i) {
      // A hyphen now and then, never first or last.
      if (i > 0 && i + 1 < length && percent(5)) {
        s.push_back('-');
      } else {
        s.push_back(kLabelChars[below(i == 0 ? 26 : kLabelChars.size())]);
      }
    }
    return s;
  };

  std::vector<std::string> urls;
  urls.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    std::string url = percent(90) ? "https://" : "http://";
    for (std::size_t i = 0, subdomains = below(3); i < subdomains; ++i) {
      url += percent(70) ? std::string(pick(kSubdomains)) : label(2, 10);
      url += '.';
    }
    url += percent(3) ? std::string(pick(kIdnLabels)) : label(3, 18);
    url += '.';
    url += pick(kTlds);
    if (percent(3)) url += ":" + std::to_string(1024 + below(60000));

    for (std::size_t i = 0, segments = below(6); i < segments; ++i) {
      url += '/';
      url += percent(60) ? std::string(pick(kWords)) : label(4, 16);
      if (percent(4)) url += pick(kEscapes);
      if (i + 1 == segments) url += kFileTypes[below(std::size(kFileTypes))];
    }
    if (percent(10)) url += '/';

    if (percent(40)) {
      url += '?';
      for (std::size_t i = 0, pairs = 1 + below(4); i < pairs; ++i) {
        if (i > 0) url += '&';
        url += pick(kWords);
        url += '=';
        url += percent(50) ? std::to_string(below(100000)) : label(1, 12);
        if (percent(5)) url += pick(kEscapes);
      }
    }
    if (percent(10)) url += "#" + (percent(50) ? std::string(pick(kWords)) : "section-" + std::to_string(below(20)));
    urls.push_back(std::move(url));
  }
  return urls;
}

}  // namespace zelko::url::testing
