/*
 * Checks the values that make_build_config produces: who may call what, the content security
 * policy, names and version, the updater's key and the shell window's size. Each test builds its
 * own configuration through config() and compares it with expectations written out here or taken
 * from the settings. Policy and key are first taken apart, by directives_of and a base64 decoder,
 * so a failure points at the part that differs.
 */
#include "core/build_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ranges>
#include <regex>
#include <set>
#include <string>

#include <fmt/format.h>
#include <sodium.h>

#include "config/settings.hpp"
#include "url/url.hpp"

namespace zelko {
namespace {

using enum ContentOrigin;

BuildConfig config() { return make_build_config({}, {}); }

// Which window, showing content of which origin, may call each command of the table.
TEST(AccessGrants, MatchTheCommandTable) {
  // The four commands that only the embedded pages may call. For the web app's origin the expected
  // answer is therefore the reverse of membership in this set.
  const std::set<std::string_view> passkey = {"cancel_passkey_handoff", "open_passkey_handoff",
                                              "prepare_passkey_handoff", "take_late_passkey_added"};
  const auto c = config();
  ASSERT_EQ(command_names().size(), 18u);
  for (auto command : command_names()) {
    const auto& perm = *std::ranges::find(c.command_permissions, command, &CommandPermission::command);
    const bool is_passkey = passkey.contains(command);
    EXPECT_TRUE(c.allows("product", Local, perm.allow)) << command;
    EXPECT_EQ(c.allows("product", WebApp, perm.allow), !is_passkey) << command;
    EXPECT_FALSE(c.allows("product", Other, perm.allow)) << command;
    EXPECT_FALSE(c.allows("shell", Local, perm.allow)) << command;
    EXPECT_FALSE(c.allows("Product", Local, perm.allow)) << "labels match exactly";
    EXPECT_FALSE(c.allows("product", Local, perm.deny)) << "grants use allow permissions only";
  }
}

TEST(AccessGrants, PermissionNamesFollowTheCommandNames) {
  const auto c = config();
  const auto& api = *std::ranges::find(c.command_permissions, "api_request", &CommandPermission::command);
  EXPECT_EQ(api.allow, "allow-api-request");
  EXPECT_EQ(api.deny, "deny-api-request");
  const auto& ack = *std::ranges::find(c.command_permissions, "acknowledge_native_navigation",
                                       &CommandPermission::command);
  EXPECT_EQ(ack.allow, "allow-acknowledge-native-navigation");
}

// The product window has the same host operations for both origins. The shell has fewer: it may
// not set a title, and it may not even listen when it shows the web app.
TEST(AccessGrants, HostOperations) {
  const auto c = config();
  for (auto origin : {Local, WebApp}) {
    EXPECT_TRUE(c.allows("product", origin, "host:allow-listen"));
    EXPECT_TRUE(c.allows("product", origin, "host:allow-set-title"));
    EXPECT_TRUE(c.allows("product", origin, "host:allow-start-dragging"));
  }
  EXPECT_TRUE(c.allows("shell", Local, "host:allow-listen"));
  EXPECT_TRUE(c.allows("shell", Local, "host:allow-start-dragging"));
  EXPECT_FALSE(c.allows("shell", Local, "host:allow-set-title"));
  EXPECT_FALSE(c.allows("shell", WebApp, "host:allow-listen"));
}

// The header split back into its directives, each with its sources.
std::vector<std::pair<std::string, std::vector<std::string>>> directives_of(std::string_view header) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  // The separator is a string_view because a plain literal would bring its terminating zero into
  // the pattern and never match.
  for (const auto part : std::views::split(header, std::string_view("; "))) {
    std::vector<std::string> words;
    for (const auto word : std::views::split(std::string_view(part), ' '))
      words.emplace_back(std::string_view(word));
    // The first word is the directive and the rest are its sources: "worker-src 'self' blob:"
    // becomes worker-src with 'self' and blob:. A directive without sources gets an empty list.
    out.emplace_back(words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
  }
  return out;
}

// Every directive with exactly its sources, in order: an added source (an inline script, a
// wildcard, the asset scheme's loopback web form) is a change of the policy, not a detail.
TEST(ContentSecurityPolicy, EveryDirectiveHasExactlyItsSources) {
  // The hosts come from the settings, so a changed host needs no edit here, while a changed set or
  // order of sources does.
  const std::string api_prod = "wss://" + std::string(settings::kApiHostProduction);
  const std::string api_staging = "wss://" + std::string(settings::kApiHostStaging);
  const std::string uploads_prod = "https://" + std::string(settings::kUploadStoreProduction);
  const std::string uploads_staging = "https://" + std::string(settings::kUploadStoreStaging);
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"default-src", {"'self'"}},
      {"connect-src",
       {"'self'", "ipc:", "ws://127.0.0.1:1420", api_prod, api_staging, uploads_prod,
        uploads_staging}},
      {"img-src", {"'self'", "blob:", "data:", "zelko-asset:", "https:"}},
      {"style-src", {"'self'"}},
      {"font-src", {"'self'", "zelko-asset:"}},
      {"script-src", {"'self'"}},
      {"worker-src", {"'self'", "blob:"}},
      {"media-src", {"'self'", "blob:", uploads_prod, uploads_staging}},
      {"object-src", {"'none'"}},
      {"frame-src", {"'none'"}},
      {"base-uri", {"'none'"}},
  };
  EXPECT_EQ(directives_of(config().csp_header()), expected) << config().csp_header();
  // Names under .localhost resolve to loopback, where any local service listens.
  for (const auto& [directive, sources] : directives_of(config().csp_header()))
    for (const auto& source : sources)
      EXPECT_EQ(source.find("localhost"), std::string::npos) << directive << " " << source;
}

TEST(Identity, VersionIsTheBuildsAndNamesTheUserAgent) {
  const auto c = config();
  EXPECT_EQ(c.version, ZELKO_PROJECT_VERSION);
  // regex_match has to cover the whole text: 0.2.16 passes, but 0.2 or a version with a suffix
  // does not.
  EXPECT_TRUE(std::regex_match(std::string(c.version), std::regex(R"(\d+\.\d+\.\d+)")))
      << c.version;
  EXPECT_EQ(c.user_agent, "Zelko Desktop/" + std::string(c.version));
}

TEST(Identity, NamesAndScheme) {
  const auto c = config();
  EXPECT_FALSE(c.product_name.empty());
  EXPECT_EQ(c.shell_window.title, c.product_name) << "the product name titles the windows";
  EXPECT_TRUE(c.bundle_id.ends_with(".desktop"));
  // Links of the scheme parse with it as it is, and are not read as web addresses.
  const auto link = url::parse(std::string(c.link_scheme) + "://place/1");
  ASSERT_TRUE(link) << c.link_scheme;
  EXPECT_EQ(link->scheme(), c.link_scheme);
  EXPECT_FALSE(link->is_special());
  EXPECT_NE(c.link_scheme, c.asset_scheme);
  EXPECT_TRUE(config().icon_png.empty()) << "no icon given, none claimed";
}

// The key is the base64 of a minisign public-key file: a comment naming the key id, and a
// line holding "Ed", that id (little-endian) and the 32-byte key.
TEST(UpdaterSettings, PublicKeyIsAMinisignKeyFile) {
  const auto c = config();
  EXPECT_TRUE(c.update_endpoints.empty()) << "the updater supplies its address";
  const auto manifest = url::parse(c.update_manifest_url);
  ASSERT_TRUE(manifest) << c.update_manifest_url;
  EXPECT_EQ(manifest->scheme(), "https");

  // Returns nothing on any character outside the standard base64 alphabet, line breaks included,
  // since no characters are given to be ignored. Without an end pointer, text left over after the
  // decoded part is an error as well.
  auto decode = [](std::string_view text) -> std::optional<std::string> {
    // As long as the text, which is always enough: base64 turns four characters into at most three
    // bytes. It is cut to the real size afterwards.
    std::string out(text.size(), '\0');
    std::size_t size = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                          text.data(), text.size(), nullptr, &size, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
      return std::nullopt;
    out.resize(size);
    return out;
  };
  // The file is 113 bytes: 39 of fixed comment text, 16 digits of id, a newline, 56 characters of
  // base64 and a newline. In base64 that is 38 groups of four, or 152 characters.
  EXPECT_EQ(c.update_public_key.size(), 152u);
  const auto file = decode(c.update_public_key);
  ASSERT_TRUE(file);
  std::smatch m;
  const std::regex layout(
      "untrusted comment: minisign public key ([0-9A-F]{16})\n([A-Za-z0-9+/=]+)\n");
  ASSERT_TRUE(std::regex_match(*file, m, layout)) << *file;
  const auto key = decode(m[2].str());
  ASSERT_TRUE(key);
  // 2 bytes of "Ed", 8 of key id and 32 of key.
  ASSERT_EQ(key->size(), 42u);
  EXPECT_EQ(key->substr(0, 2), "Ed");
  std::string id;
  // The id is in bytes 2 to 9 with the lowest first, so going from 9 down gives the usual reading
  // order. Two digits keep leading zeros (0x0A is "0A"), and the cast keeps bytes from 0x80 up
  // from being printed as negative numbers.
  for (int i = 9; i >= 2; --i) id += fmt::format("{:02X}", static_cast<unsigned char>((*key)[i]));
  EXPECT_EQ(id, m[1].str()) << "the comment names the key it comes with";
}

// The configured size leaves room above the minimum.
TEST(ShellWindowConfig, MinimumFitsTheSize) {
  const auto w = config().shell_window;
  EXPECT_GT(w.min_width, 0);
  EXPECT_GT(w.min_height, 0);
  // Equal sizes pass too, so a window that starts at its minimum is accepted.
  EXPECT_LE(w.min_width, w.width);
  EXPECT_LE(w.min_height, w.height);
  EXPECT_TRUE(w.centered);
}

}  // namespace
}  // namespace zelko
