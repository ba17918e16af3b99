/*
 * Checks the message that carries a launch request over a socket: a fixed-size length header, then
 * a JSON body with the arguments, working folder and startup id. One test decodes handwritten
 * bodies; the other encodes a request, takes the length from its header and decodes the rest. A
 * reader follows the same path, checking the length with launch_body_length_ok before it reads the
 * body.
 */
#include "platform/linux/launch_message.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelko::platform {
namespace {

// Flattens a request into one list so that a single comparison covers all its fields. The prefixes
// keep an empty folder or id visible, and a refused body stays nullopt, distinct from a request
// without arguments.
std::optional<std::vector<std::string>> fields(const std::optional<LaunchRequest>& request) {
  if (!request) return std::nullopt;
  std::vector<std::string> out = request->args;
  out.push_back("cwd=" + request->cwd);
  out.push_back("id=" + request->startup_id);
  return out;
}

// What the primary takes from a body someone put on its socket: exact types, no NUL.
TEST(LaunchMessage, TheBodyIsReadWithExactTypes) {
  using Fields = std::vector<std::string>;
  const struct {
    const char* name;
    std::string body;
    std::optional<Fields> read;
  } cases[] = {
      {"Launch", R"({"args":["zelko","--x"],"cwd":"/home/a","startupId":"t"})",
       Fields{"zelko", "--x", "cwd=/home/a", "id=t"}},
      {"NoArguments", R"({"args":[],"cwd":"","startupId":""})", Fields{"cwd=", "id="}},
      {"OtherKeysIgnored", R"({"startupId":"","x":1,"cwd":"/","args":["a"]})",
       Fields{"a", "cwd=/", "id="}},
      {"EscapesAndUtf8", R"({"args":["\u00e9\ud83d\ude00\n"],"cwd":"/","startupId":""})",
       Fields{"\xc3\xa9\xf0\x9f\x98\x80\n", "cwd=/", "id="}},
      {"Empty", "", std::nullopt},
      {"NotJson", "hello", std::nullopt},
      {"TrailingText", R"({"args":[],"cwd":"/","startupId":""} x)", std::nullopt},
      {"NotAnObject", R"(["a"])", std::nullopt},
      {"ArgsNotAList", R"({"args":"a","cwd":"/","startupId":""})", std::nullopt},
      {"AnArgumentNotAString", R"({"args":["a",1],"cwd":"/","startupId":""})", std::nullopt},
      {"AnArgumentNull", R"({"args":[null],"cwd":"/","startupId":""})", std::nullopt},
      {"ArgsMissing", R"({"cwd":"/","startupId":""})", std::nullopt},
      {"FolderMissing", R"({"args":["a"],"startupId":""})", std::nullopt},
      {"StartupIdMissing", R"({"args":["a"],"cwd":"/"})", std::nullopt},
      {"StartupIdANumber", R"({"args":["a"],"cwd":"/","startupId":5})", std::nullopt},
      {"NulInAnArgument", R"({"args":["a\u0000b"],"cwd":"/","startupId":""})", std::nullopt},
      {"NulInTheFolder", R"({"args":[],"cwd":"/\u0000","startupId":""})", std::nullopt},
      {"NulInTheStartupId", R"({"args":[],"cwd":"/","startupId":"\u0000"})", std::nullopt},
      {"InvalidUtf8", "{\"args\":[\"\xff\"],\"cwd\":\"/\",\"startupId\":\"\"}", std::nullopt},
      {"LoneSurrogate", R"({"args":["\ud800"],"cwd":"/","startupId":""})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fields(decode_launch_body(c.body)), c.read);
  }
}

// The header is the body's length, big-endian; only 1 to 64 KiB is read on.
TEST(LaunchMessage, TheHeaderGivesTheBodyLengthWithinTheCap) {
  // The literal is split because "\xffb" would be read as one overlong hex escape. The byte 0xff
  // cannot occur in UTF-8, and the decoder refuses such a body, so the encoder has to replace it.
  const LaunchRequest launch{.args = {"zelko", "a\xff" "b"}, .cwd = "/", .startup_id = "t"};
  const std::string message = encode_launch_message(launch);
  // This has to stop the test, as the loop below would read past the end of a shorter message.
  ASSERT_GE(message.size(), kLaunchHeaderBytes);
  std::array<unsigned char, kLaunchHeaderBytes> header{};
  for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<unsigned char>(message[i]);
  EXPECT_EQ(launch_body_length(header), message.size() - kLaunchHeaderBytes);
  // The stray byte is replaced, so what arrives is valid and otherwise the same.
  EXPECT_EQ(fields(decode_launch_body(std::string_view(message).substr(kLaunchHeaderBytes))),
            (std::vector<std::string>{"zelko", "a\xef\xbf\xbd" "b", "cwd=/", "id=t"}));

  EXPECT_EQ(launch_body_length({0x01, 0x02, 0x03, 0x04}), 0x01020304u);
  // High bytes at both ends catch a signed read: sign-extending 0x80 would also set the bits above
  // it.
  EXPECT_EQ(launch_body_length({0xff, 0x00, 0x00, 0x80}), 0xff000080u);
  // Both limits are inclusive: 1 and 65536 pass, 0 and 65537 do not.
  EXPECT_FALSE(launch_body_length_ok(0));
  EXPECT_TRUE(launch_body_length_ok(1));
  EXPECT_TRUE(launch_body_length_ok(64 * 1024));
  EXPECT_FALSE(launch_body_length_ok(64 * 1024 + 1));
  EXPECT_FALSE(launch_body_length_ok(0xffffffffu));
}

}  // namespace
}  // namespace zelko::platform
