/*
 * Checks how addresses are sorted when a page navigates, when the shell page navigates and when a
 * new window is asked for. The first two give a decision for the address. Handing a link to the
 * opener is a separate effect, so a refused web or mail address can still be opened outside. The
 * tests see that effect through the fake opener of a TestApp, which records each address it is
 * given and can be told to fail.
 */
#include "windows/navigation_policy.hpp"

#include <gtest/gtest.h>

#include "fakes/test_app.hpp"
#include "support/log_capture.hpp"
#include "windows/external_links.hpp"

namespace zelko {
namespace {

using platform::NavigationDecision;

TEST(NavigationPolicy, StaysOnTheEmbeddedPagesAndHandsWebAndMailLinksOut) {
  struct Case {
    std::string_view url;
    NavigationDecision decision;
    std::string_view opened;  // what the opener gets, "" for nothing
  };
  const Case cases[] = {
      {"zelko-asset://localhost/index.html", NavigationDecision::Allow, ""},
      {"zelko-asset://localhost/index.html?desktop-settings=open", NavigationDecision::Allow, ""},
      {"zelko-asset://localhost:8080/index.html#top", NavigationDecision::Allow, ""},
      {"zelko-asset://elsewhere/index.html", NavigationDecision::Refuse, ""},
      {"zelko-asset://localhost.evil.test/index.html", NavigationDecision::Refuse, ""},
      {"zelko-asset://x.localhost/index.html", NavigationDecision::Refuse, ""},
      {"zelko-assets://localhost/index.html", NavigationDecision::Refuse, ""},
      // A web address on the asset name resolves to loopback, where anyone may listen.
      {"http://zelko-asset.localhost/index.html", NavigationDecision::Refuse,
       "http://zelko-asset.localhost/index.html"},
      {"https://zelko-asset.localhost:8443/x", NavigationDecision::Refuse,
       "https://zelko-asset.localhost:8443/x"},
      {"http://x.zelko-asset.localhost/", NavigationDecision::Refuse, "http://x.zelko-asset.localhost/"},
      {"https://app.zelko.example.evil.test/", NavigationDecision::Refuse,
       "https://app.zelko.example.evil.test/"},
      {"https://app.zelko.example:8443/", NavigationDecision::Refuse, "https://app.zelko.example:8443/"},
      {"https://example.com/page", NavigationDecision::Refuse, "https://example.com/page"},
      {"HTTPS://Example.COM/Caps", NavigationDecision::Refuse, "https://example.com/Caps"},
      {"https://app.zelko.example/inbox", NavigationDecision::Refuse, "https://app.zelko.example/inbox"},
      {"mailto:someone@example.com", NavigationDecision::Refuse, "mailto:someone@example.com"},
      {"tel:+15550100", NavigationDecision::Refuse, ""},
      {"file:///etc/passwd", NavigationDecision::Refuse, ""},
      {"javascript:alert(1)", NavigationDecision::Refuse, ""},
      {"zelko://place/x", NavigationDecision::Refuse, ""},
      {"https://user@example.com/", NavigationDecision::Refuse, ""},
      {"https://:secret@example.com/", NavigationDecision::Refuse, ""},
      {"about:blank", NavigationDecision::Refuse, ""},
      {"not a url", NavigationDecision::Refuse, ""},
  };
  for (const auto& c : cases) {
    // A new app for each case, so the opener's record holds only what this address caused.
    testing::TestApp t;
    EXPECT_EQ(navigation_policy(t.config, t.opener, c.url), c.decision) << c.url;
    // An empty column means an empty list, not a list holding one empty string. Comparing whole
    // lists also catches an address opened twice.
    const std::vector<std::string> expected =
        c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{std::string(c.opened)};
    EXPECT_EQ(t.opener.opened, expected) << c.url;
  }
}

TEST(ShellNavigationPolicy, KeepsTheShellOnItsOwnPageAndOpensNothing) {
  struct Case {
    std::string_view url;
    NavigationDecision decision;
  };
  // The path must be exactly /shell.html, with query and fragment left out of the comparison. The
  // rows with /x, xshell and htmlx would pass a mere prefix, suffix or substring check.
  // index.html, which the policy above allows, is refused here.
  const Case cases[] = {
      {"zelko-asset://localhost/shell.html", NavigationDecision::Allow},
      {"zelko-asset://localhost/shell.html?retry=1#top", NavigationDecision::Allow},
      {"zelko-asset://localhost/index.html", NavigationDecision::Refuse},
      {"zelko-asset://localhost/shell.html/x", NavigationDecision::Refuse},
      {"zelko-asset://localhost/xshell.html", NavigationDecision::Refuse},
      {"zelko-asset://localhost/shell.htmlx", NavigationDecision::Refuse},
      {"zelko-asset://elsewhere/shell.html", NavigationDecision::Refuse},
      {"http://zelko-asset.localhost/shell.html", NavigationDecision::Refuse},
      {"https://example.com/shell.html", NavigationDecision::Refuse},
      {"mailto:someone@example.com", NavigationDecision::Refuse},
      {"about:blank", NavigationDecision::Refuse},
      {"not a url", NavigationDecision::Refuse},
  };
  for (const auto& c : cases) {
    testing::TestApp t;
    // This policy is given no opener, so the decision is all there is to compare.
    EXPECT_EQ(shell_navigation_policy(t.config, c.url), c.decision) << c.url;
  }
}

TEST(NewWindowPolicy, NeverCreatesAWindowButOpensAllowedLinks) {
  testing::TestApp t;
  new_window_policy(t.opener, "https://example.com/popup");
  new_window_policy(t.opener, "tel:1");
  new_window_policy(t.opener, "");
  // All three calls share one opener, so a single entry shows that the tel and empty addresses
  // added nothing.
  EXPECT_EQ(t.opener.opened, std::vector<std::string>{"https://example.com/popup"});
}

TEST(ExternalLinks, AnOpenerFailureIsLoggedAndOtherwiseHarmless) {
  testing::LogCapture logged;
  testing::TestApp t;
  t.opener.fail = "Operation not supported";
  open_external(t.opener, *url::parse("https://example.com/"));
  // The fake records the address even when it reports failure, which shows the attempt was made
  // once.
  EXPECT_EQ(t.opener.opened.size(), 1u);
  // The closing newline pins the end of the message: nothing may follow the opener's own error
  // text.
  EXPECT_NE(logged.text()
                .find("[zelko_desktop_lib::external_links][WARN] Could not open external link: "
                      "Operation not supported\n"),
            std::string::npos);
}

}  // namespace
}  // namespace zelko
