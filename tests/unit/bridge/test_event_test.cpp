/*
 * Calls emit_test_event directly with parsed arguments and a page call, then checks the one reply
 * and what the fake host recorded. A success sends one event holding a string of the asked length;
 * a refusal sends none.
 */
#include "bridge/test_event.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "bridge/commands.hpp"
#include "fakes/test_app.hpp"

namespace zelko::bridge {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The benchmarks' large event: sent only to a page allowed to listen, at most the size of a
// bridge message, and then exactly the string asked for.
TEST(TestEvent, SendsTheAskedSizeToAPageAllowedToListen) {
  // 64 MiB is 64 * 1024 * 1024 = 67108864 bytes, the size in the AtTheCap case; one more is
  // refused.
  const std::string kSizeError =
      "Invalid argument size for the emit_test_event command: expected a size up to 64 MiB";
  struct Case {
    const char* name;
    std::string args;
    // Handed over separately, because a parsed JSON object holds each key once and can no longer
    // show that one was repeated.
    std::optional<std::string> repeated_key;
    std::string page;
    Reply reply;
    std::size_t sent;  // bytes of 'x' in the event, when one is sent
  };
  const Case cases[] = {
      {"Small", R"({"size":3})", {}, "zelko-asset://localhost/index.html", ordered_json(nullptr), 3},
      {"Empty", R"({"size":0})", {}, "zelko-asset://localhost/index.html", ordered_json(nullptr), 0},
      {"AtTheCap", R"({"size":67108864})", {}, "zelko-asset://localhost/index.html",
       ordered_json(nullptr), kBridgeMessageLimits.max_bytes},
      {"OverTheCap", R"({"size":67108865})", {}, "zelko-asset://localhost/index.html",
       std::unexpected(kSizeError), 0},
      {"NotANumber", R"({"size":"3"})", {}, "zelko-asset://localhost/index.html",
       std::unexpected(kSizeError), 0},
      {"Negative", R"({"size":-1})", {}, "zelko-asset://localhost/index.html",
       std::unexpected(kSizeError), 0},
      {"Missing", R"({})", {}, "zelko-asset://localhost/index.html", std::unexpected(kSizeError), 0},
      {"RepeatedKey", R"({"size":3})", "size", "zelko-asset://localhost/index.html",
       std::unexpected(std::string(
           "Invalid argument size for the emit_test_event command: given more than once")),
       0},
      {"NotAnObject", R"([3])", {}, "zelko-asset://localhost/index.html",
       std::unexpected(std::string(
           "Invalid arguments for the emit_test_event command: expected an object")),
       0},
      // The grant is checked before the arguments.
      {"ForeignPage", R"([3])", {}, "https://elsewhere.example/",
       std::unexpected(std::string(
           "The host operation emit_test_event is not allowed for this window and page")),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestApp t;
    std::vector<Reply> replies;
    platform::PageCall call;
    call.window_label = "product";
    call.page_url = c.page;
    // The replies are read right after this returns, so the callback has to run during the call;
    // it refers to a local vector.
    emit_test_event(t.app, json::parse(c.args), c.repeated_key, call,
                    [&replies](Reply r) { replies.push_back(std::move(r)); });
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], c.reply);
    const auto events = t.host.events_named("zelko-test-event");
    if (!c.reply) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    // The payload is a JSON string, so it is two quotes longer than the asked size: size 3 gives 5
    // characters and size 0 gives just the quotes.
    EXPECT_EQ(events[0].payload, '"' + std::string(c.sent, 'x') + '"');
  }
}

}  // namespace
}  // namespace zelko::bridge
