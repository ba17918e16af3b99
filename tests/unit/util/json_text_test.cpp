/*
 * Holds the program's JSON writer to nlohmann's dump: a value is written both ways and the two
 * texts must be equal. Picked strings cover escapes and invalid UTF-8, a record covers numbers and
 * nesting, and random strings cover mixtures that the list leaves out.
 */
#include "util/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace zelko {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The reference text. Indent -1 keeps it on one line, false leaves non-ASCII characters unescaped,
// and the replace handler puts U+FFFD for invalid UTF-8, where the default one would throw.
std::string dumped(const auto& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The text must be nlohmann's own, byte for byte, for every kind of value.
TEST(JsonText, WritesWhatNlohmannDumps) {
  using namespace std::string_literals;
  const std::string strings[] = {
      "", "plain", "quote \" backslash \\ slash /", "\b\f\n\r\t", "\x01\x1f\x7f"s, "a\0b"s,
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "exactly8", "sixteen bytes!!!",
      "seven\"\"", "\x1f" "bcdefgh\x1f" "ijklmno\\",
      // Invalid UTF-8, replaced: lone continuation, truncated, overlong, surrogate, too high.
      "\x80", "ab\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff\xfe", "ok\xe2\x82",
  };
  for (const auto& s : strings) {
    // Starts non-empty to show that the function appends and keeps what was there.
    std::string out = "prefix";
    append_json_string(out, s);
    EXPECT_EQ(out, "prefix" + dumped(json(s))) << s;
  }
  ordered_json record;
  record["z"] = 1;
  record["a"] = -1;
  record["big"] = std::numeric_limits<std::uint64_t>::max();
  record["small"] = std::numeric_limits<std::int64_t>::min();
  // JSON has no NaN, so nlohmann writes null for it; 1.0 keeps its fraction and does not become 1.
  record["floats"] = {0.0, -0.0, 0.1, 1e300, -2.5e-8, std::nan(""), 1.0};
  record["nested"] = {{"k\n", {true, false, nullptr}}, {"\xff", json::array()}};
  record["empty"] = ordered_json::object();
  EXPECT_EQ(to_json_text(record), dumped(record));
  // json sorts its keys while ordered_json keeps insertion order, so this covers the second type
  // and a different order.
  const json unordered = json::parse(dumped(record));
  EXPECT_EQ(to_json_text(unordered), dumped(unordered));
  EXPECT_EQ(to_json_text(json(ordered_json::value_t::discarded)),
            dumped(json(json::value_t::discarded)));
}

// Strings made of the bytes that matter, at every offset from a word's start.
TEST(JsonText, AgreesWithNlohmannOnRandomStrings) {
  const char pieces[] = {'a', '"', '\\', '\x01', '\x1f', ' ', '\x7f', '\n', '\x80', '\xc3',
                         '\xa9', '\xe2', '\x82', '\xac', '\xf0', '\x9f', '\xed', '\xff'};
  // The fixed seed gives the same strings on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int n = 0; n < 20000; ++n) {
    std::string s(random() % 40, 'x');
    for (auto& c : s)
      if (random() % 3 == 0) c = pieces[random() % sizeof pieces];
    std::string out;
    append_json_string(out, s);
    ASSERT_EQ(out, dumped(json(s))) << json(s).dump(-1, ' ', true, json::error_handler_t::replace);
  }
}

}  // namespace
}  // namespace zelko
