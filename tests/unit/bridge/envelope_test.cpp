#include "bridge/envelope.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace zelko::bridge {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Puts the strings back where the envelope's "side" says, as the page does.
ordered_json put_back(const std::string& envelope, const std::vector<std::string>& side) {
  auto reply = ordered_json::parse(envelope);
  if (!reply.contains("side")) return reply;
  const auto paths = reply["side"];
  reply.erase("side");
  EXPECT_EQ(paths.size(), side.size());
  for (std::size_t i = 0; i < side.size() && i < paths.size(); ++i) {
    ordered_json* place = &reply["value"];
    for (const auto& key : paths[i]) place = &(*place)[key.get<std::string>()];
    EXPECT_TRUE(place->is_null());
    *place = side[i];
  }
  return reply;
}

TEST(ReplyEnvelope, LargeReplyStringsGoBesideTheTextAndComeBackTheSame) {
  const std::string big(std::size_t{64} << 10, 'b');
  const std::string below(std::size_t{64 << 10} - 1, 'b');
  const std::string multi = std::string(70'000, 'a') + "\xf0\x9f\x98\x80 \xc3\xa9";
  const std::string broken = std::string(70'000, 'a') + "\xff";
  ordered_json many = ordered_json::object();
  for (int i = 0; i < 10; ++i) many["k" + std::to_string(i)] = big;
  struct Case {
    Reply reply;
    std::size_t beside;
    std::string envelope_start;  // the text before the value's end, for the shape
  };
  const Case cases[] = {
      {ordered_json{{"status", 200}, {"headers", {{"a", "b"}}}, {"body", big}}, 1,
       R"({"ok":true,"value":{"status":200,"headers":{"a":"b"},"body":null},"side":[["body"]]})"},
      {ordered_json(multi), 1, R"({"ok":true,"value":null,"side":[[]]})"},
      {ordered_json{{"outer", {{"inner", multi}, {"n", 1}}}}, 1,
       R"({"ok":true,"value":{"outer":{"inner":null,"n":1}},"side":[["outer","inner"]]})"},
      // Below the size, too deep, or invalid UTF-8 (replaced in the text): in the text.
      {ordered_json{{"body", below}}, 0, ""},
      {ordered_json{{"a", {{"b", {{"c", big}}}}}}, 0, ""},
      {ordered_json{{"body", broken}}, 0, ""},
      {ordered_json::array({big}), 0, ""},
      {std::unexpected(big), 0, ""},
      // At most eight strings go beside; the rest stay in the text.
      {many, 8, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> side;
    const std::string envelope = reply_envelope_beside(c.reply, side);
    const std::string plain = reply_envelope(c.reply);
    EXPECT_EQ(side.size(), c.beside) << plain.substr(0, 60);
    if (c.beside == 0) {
      EXPECT_EQ(envelope, plain);
    }
    if (!c.envelope_start.empty()) {
      EXPECT_EQ(envelope, c.envelope_start);
    }
    // Put back, the value is the one the text alone gives: same keys, order and strings.
    EXPECT_EQ(put_back(envelope, side).dump(), ordered_json::parse(plain).dump())
        << plain.substr(0, 60);
  }
}

TEST(ReplyEnvelope, InvalidUtf8InAnErrorTextStillMakesValidJson) {
  const auto text = reply_envelope(std::unexpected(std::string("bad \xff byte")));
  EXPECT_TRUE(json::accept(text)) << text;
}

}  // namespace
}  // namespace zelko::bridge
