#include "links/deep_links.hpp"

#include <gtest/gtest.h>

#include "app/lifecycle.hpp"
#include "fakes/test_app.hpp"
#include "support/log_capture.hpp"

namespace zelko {
namespace {

using testing::TestApp;

const std::string kCode = "Ab0_-Ab0_-Ab0_-Ab0_-Ab0_-Ab0_-Ab0_-Ab0_-Ab0";  // 43 characters

enum class Route { Ignored, InvalidPasskey, Passkey, Place };

struct LinkCase {
  std::string link;
  Route route;
  std::string name = {};                    // of a place
  std::optional<std::string> reference = {};  // of a place
};

TEST(RouteLink, LinkGrammar) {
  const LinkCase cases[] = {
      {"zelko://passkey?code=" + kCode, Route::Passkey},
      {"ZELKO://PASSKEY?code=" + kCode, Route::Passkey},
      {"zelko://passkey/?code=" + kCode, Route::Passkey},
      {"zelko:///passkey?code=" + kCode, Route::Passkey},
      {"zelko:/passkey?code=" + kCode, Route::Passkey},
      // The code is checked after form decoding: an escape of a valid character decodes.
      {"zelko://passkey?code=%41" + kCode.substr(1), Route::Passkey},
      {"zelko://passkey?Code=" + kCode, Route::InvalidPasskey},
      {"zelko://passkey/x?code=" + kCode, Route::InvalidPasskey},
      {"zelko://passkey?code=" + kCode + "&x=1", Route::InvalidPasskey},
      {"zelko://passkey?code=" + kCode + "&", Route::Passkey},  // an empty pair is no pair
      {"zelko://passkey?code=" + kCode + "#f", Route::InvalidPasskey},
      {"zelko://passkey?code=" + kCode + "#", Route::InvalidPasskey},
      {"zelko://passkey:8080?code=" + kCode, Route::InvalidPasskey},
      {"zelko://u@passkey?code=" + kCode, Route::InvalidPasskey},
      {"zelko://:p@passkey?code=" + kCode, Route::InvalidPasskey},
      {"zelko://passkey?code=" + kCode.substr(1), Route::InvalidPasskey},
      {"zelko://passkey?code=" + kCode + "A", Route::InvalidPasskey},
      {"zelko://passkey?code=" + kCode.substr(1) + "+", Route::InvalidPasskey},
      {"zelko://passkey?code=" + kCode.substr(1) + "/", Route::InvalidPasskey},
      {"zelko://passkey?code=" + kCode.substr(1) + "=", Route::InvalidPasskey},
      // '+' decodes to a space, which no code holds.
      {"zelko://passkey?code=" + kCode.substr(1) + "%2B", Route::InvalidPasskey},
      {"zelko://passkey", Route::InvalidPasskey},
      {"zelko://Rooms/Team-1", Route::Place, "rooms", "Team-1"},
      {"zelko:///rooms", Route::Place, "rooms"},
      {"zelko://rooms/a/b/c", Route::Place, "rooms", "a"},
      {"zelko://rooms//a?x=1#y", Route::Place, "rooms", "a"},
      {"zelko://u:p@rooms:99/a", Route::Place, "rooms", "a"},
      {"zelko://" + std::string(128, 'r'), Route::Place, std::string(128, 'r')},
      {"zelko://" + std::string(129, 'r'), Route::Ignored},
      {"zelko://rooms/" + std::string(129, 'a'), Route::Ignored},
      {"zelko://rooms/a%20b", Route::Ignored},
      {"zelko://r%6Foms", Route::Ignored},
      {"zelko://rooms/caf\xC3\xA9", Route::Ignored},
      {"zelko:rooms", Route::Ignored},
      {"zelko:", Route::Ignored},
      {"zelko://", Route::Ignored},
      {"https://rooms/a", Route::Ignored},
      {"zelkox://rooms", Route::Ignored},
      {"/usr/bin/zelko-desktop", Route::Ignored},
      {"--autostart", Route::Ignored},
      {"", Route::Ignored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const auto passkey = passkey_link(c.link);
    const auto place = deep_link_intent(c.link);
    EXPECT_EQ(passkey.has_value(), c.route == Route::Passkey || c.route == Route::InvalidPasskey);
    EXPECT_EQ(passkey && passkey->code, c.route == Route::Passkey);
    if (passkey && passkey->code) {
      EXPECT_EQ(*passkey->code, kCode.substr(0, 43));
    }
    ASSERT_EQ(place.has_value(), c.route == Route::Place);
    if (place) {
      const auto& p = std::get<intent::Place>(*place);
      EXPECT_EQ(p.name, c.name);
      EXPECT_EQ(p.reference, c.reference);
    }
  }
}

TEST(RouteLink, SecretTokenRule) {
  const std::pair<std::string, bool> cases[] = {
      {kCode, true},
      {std::string(43, '-'), true},
      {kCode.substr(1), false},
      {kCode + "_", false},
      {kCode.substr(1) + ".", false},
      {kCode.substr(1) + "=", false},
      {"", false},
  };
  for (const auto& [text, secret] : cases) EXPECT_EQ(is_secret(text), secret) << text;
}

// Links of one notification reach the window in the order given; a link that is no place
// and a passkey link without a hand-off send nothing.
TEST(RouteLink, OpenedUrlsAreRoutedInOrder) {
  testing::LogCapture logged;
  TestApp t;
  t.app.state.pending_navigation = std::make_unique<PendingNavigation>();
  on_opened_urls(t.app, R"(["zelko://b", "zelko:rooms", "zelko://passkey/x", "zelko://a/Ref"])");
  const auto text = logged.text();

  const auto sent = t.host.events_named("native-intent");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].payload, R"({"deliveryId":1,"kind":"place","name":"b","reference":null})");
  EXPECT_EQ(sent[1].payload, R"({"deliveryId":2,"kind":"place","name":"a","reference":"Ref"})");
  EXPECT_NE(text.find("[INFO] passkey hand-off returned\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Ref"), std::string::npos) << "the place reference is never logged";
}

}  // namespace
}  // namespace zelko
