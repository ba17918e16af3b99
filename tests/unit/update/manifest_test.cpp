/*
 * Feeds whole manifest texts to read_manifest and checks either the fields it returns or the exact
 * error text. Most bodies start from one good manifest, which a lambda edits as a JSON tree before
 * it is dumped to text. Forms that a tree cannot hold, such as a repeated key or a number written
 * 1e5, are made by editing the dumped text instead. The tests cover a plain reading, the optional
 * or unusual forms that are accepted, and the refusals, with the size limits tried both at the cap
 * and past it.
 */
#include "update/manifest.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/error_of.hpp"

namespace zelko::update {
namespace {

using nlohmann::ordered_json;

// The signature file the manifests carry: its form is checked here, its verification in
// minisign_test.cpp.
constexpr char kMinisig[] =
    "untrusted comment: signature from the test key\n"
    "RUQijIBrQM5FrBN9DQXw3BIS1Bzsmek6spN2wzrLJaN3favLBUPnDuXcT/n8J4ZihU8NQshtUQXNVMuv68jUgBo1T3WjI9IehAY=\n"
    "trusted comment: zelko test release 0.2.17\n"
    "QRQ0ZrKrvB+eE18qLbwGcuuBN8n8zQctgW5guy8hU8H/IQjdmaBNuvs366raB1Yrb+WpJNHZ+oFEZEd4oIR6Bg==\n";

// In nlohmann's brace syntax a list made up only of pairs that start with a string becomes an
// object, not an array. Each call returns a fresh value, so one case's edits cannot reach another.
ordered_json good_manifest() {
  return {{"version", "0.2.17"},
          {"notes", "Faster start-up."},
          {"published", "2026-12-14T22:15:00Z"},
          {"downloads",
           {{"linux-x86_64",
             {{"url", "https://updates.zelko.example/desktop/zelko-0.2.17.tar.gz"},
              {"size", 123456},
              {"minisig", kMinisig}}}}}};
}

// The good manifest with `change` applied to it.
template <typename Change>
std::string manifest_with(Change change) {
  auto manifest = good_manifest();
  change(manifest);
  return manifest.dump();
}

// `text` with the first `from` replaced by `to`.
std::string replaced_first(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  // EXPECT_NE records the failure but lets the function go on, so the return line tests for npos
  // again; std::string::replace throws std::out_of_range for a position past the end.
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// operator[] on a non-const tree creates a missing key and returns a reference, so callers write
// through this into the manifest. ordered_json keeps members in a vector, so adding a key beside
// "downloads" may move them; fetch the entry after such a change, as UnknownKeys does.
ordered_json& entry(ordered_json& manifest) { return manifest["downloads"]["linux-x86_64"]; }

TEST(UpdateManifest, ReadsAGoodManifest) {
  // The platform argument is left out, so the test also relies on the default picking the
  // linux-x86_64 entry.
  const auto manifest = read_manifest(good_manifest().dump());
  ASSERT_TRUE(manifest) << testing::error_of(manifest);
  EXPECT_EQ(manifest->version_text, "0.2.17");
  EXPECT_EQ(format_version(manifest->version), "0.2.17");
  EXPECT_EQ(manifest->notes, "Faster start-up.");
  EXPECT_EQ(manifest->published, "2026-12-14T22:15:00Z");
  // A manifest without an entry for the platform still reads successfully, so this has to stop the
  // test before the dereferences below.
  ASSERT_TRUE(manifest->download);
  EXPECT_EQ(manifest->download->url.href(), "https://updates.zelko.example/desktop/zelko-0.2.17.tar.gz");
  EXPECT_EQ(manifest->download->size, 123456u);
  EXPECT_EQ(key_id_text(manifest->download->signature.key_id), "AC45CE406B808C22");
  EXPECT_EQ(manifest->download->signature.trusted_comment, "zelko test release 0.2.17");
  EXPECT_EQ(manifest->download->signature_text, kMinisig);
}

TEST(UpdateManifest, AcceptsTheOptionalForms) {
  // Each row is a whole body that must be read, with flags for the optional parts it should yield.
  // The date rows accept a lower-case t or z, a leap second (23:59:60), a fraction and a numeric
  // offset; 2024-02-29 is a real date because 2024 is a leap year.
  const struct {
    const char* name;
    std::string body;
    // Null gives no notes. Leaving the key out is not the same: the NoNotes row of the next test
    // expects a refusal.
    bool has_notes;
    // The reverse of notes: this key may be left out, but a null is refused (PublishedNull below).
    bool has_published;
    // False when there is no entry for the platform being read. Entries for other platforms are
    // not checked, which is why a bare 5 for macos-arm64 and a Windows entry with only an http URL
    // both pass.
    bool has_download;
  } cases[] = {
      {"NullNotesNoPublished", manifest_with([](auto& m) { m["notes"] = nullptr; m.erase("published"); }), false, false, true},
      {"OtherPlatformsOnly", manifest_with([](auto& m) { m["downloads"] = {{"macos-arm64", 5}}; }), true, true, false},
      {"NoDownloads", manifest_with([](auto& m) { m["downloads"] = ordered_json::object(); }), true, true, false},
      {"UnknownKeys", manifest_with([](auto& m) { m["channel"] = {1, {2}}; entry(m)["sha256"] = "x"; }), true, true, true},
      {"OtherPlatformMalformed", manifest_with([](auto& m) { m["downloads"]["windows-x86_64"] = {{"url", "http://x"}}; }), true, true, true},
      {"PreRelease", manifest_with([](auto& m) { m["version"] = "0.3.0-beta.2+build.9"; }), true, true, true},
      {"ExactlyTheSizeCap", manifest_with([](auto& m) { entry(m)["size"] = kMaxDownloadBytes; }), true, true, true},
      {"UrlSchemeInCapitals", manifest_with([](auto& m) { entry(m)["url"] = "HTTPS://updates.zelko.example/a"; }), true, true, true},
      {"PublishedWithOffsetAndFraction", manifest_with([](auto& m) { m["published"] = "2024-02-29t23:59:60.123+05:30"; }), true, true, true},
      {"PublishedLowerCaseZ", manifest_with([](auto& m) { m["published"] = "2026-01-31T00:00:00z"; }), true, true, true},
  };
  for (const auto& c : cases) {
    const auto manifest = read_manifest(c.body);
    ASSERT_TRUE(manifest) << c.name << ": " << testing::error_of(manifest);
    EXPECT_EQ(manifest->notes.has_value(), c.has_notes) << c.name;
    EXPECT_EQ(manifest->published.has_value(), c.has_published) << c.name;
    EXPECT_EQ(manifest->download.has_value(), c.has_download) << c.name;
  }
  const auto other_platform = read_manifest(good_manifest().dump(), "macos-arm64");
  ASSERT_TRUE(other_platform);
  EXPECT_FALSE(other_platform->download) << "the platform asked for decides";
}

TEST(UpdateManifest, RefusesWithATextNamingTheField) {
  const std::string good = good_manifest().dump();
  // The padding alone is as long as the cap, so the whole body is over it. Unknown keys are
  // otherwise ignored, so only the size can cause the refusal.
  const std::string big = manifest_with([](auto& m) { m["pad"] = std::string(kMaxManifestBytes, ' '); });
  // Exactly 1 MiB: padding in the notes up to the cap.
  const std::string at_cap = manifest_with([&](auto& m) {
    // The 16 characters of the old notes go and the new ones come in, so the length is good.size()
    // - 16 + (cap - good.size() + 16), which is the cap. With a good manifest of 600 bytes the
    // notes would be 1048576 - 600 + 16 = 1047992 long. The fill character must be one that JSON
    // does not escape, or the dump would grow.
    m["notes"] = std::string(kMaxManifestBytes - good.size() + std::string("Faster start-up.").size(), 'n');
  });
  // Checks the sum above first; with a wrong length the next line would test something other than
  // the boundary.
  ASSERT_EQ(at_cap.size(), kMaxManifestBytes);
  EXPECT_TRUE(read_manifest(at_cap)) << "a body of exactly 1 MiB is read";

  // RepeatedVersion puts two versions in front of a good body without its opening brace, so the
  // key comes three times. SizeExponent is refused although 1e5 is a whole number, because of how
  // it is written. SizeAboveUint64 is 2^64, one more than 64 bits can hold, and gets the
  // whole-number text rather than the 512 MiB one. 2026-02-29 is refused since 2026 has no leap
  // day.
  const struct {
    const char* name;
    std::string body;
    // The full text expected, with the dotted path of the field and, for a version, URL or
    // signature that does not parse, the inner reason after the colon.
    const char* error;
  } cases[] = {
      {"TooLarge", big, "The update manifest is larger than 1 MiB"},
      {"NotJson", good.substr(0, good.size() - 1), "The update manifest is not JSON"},
      {"InvalidUtf8", "{\"version\":\"0.2.17\",\"notes\":\"\xff\",\"downloads\":{}}", "The update manifest is not JSON"},
      {"TooDeep", manifest_with([](auto& m) { m["x"] = ordered_json::parse(std::string(20, '[') + std::string(20, ']')); }),
       "The update manifest is nested too deeply"},
      {"RepeatedVersion", "{\"version\":\"0.2.17\",\"version\":\"9.0.0\"," + good.substr(1), "The update manifest gives the key \"version\" more than once"},
      {"RepeatedInEntry", replaced_first(good, "\"size\":", "\"size\":1,\"size\":"), "The update manifest gives the key \"size\" more than once"},
      {"NotObject", "[]", "The update manifest is not a JSON object"},
      {"NoVersion", manifest_with([](auto& m) { m.erase("version"); }), "The update manifest's \"version\" must be a string"},
      {"VersionNumber", manifest_with([](auto& m) { m["version"] = 2; }), "The update manifest's \"version\" must be a string"},
      {"VersionNotSemver", manifest_with([](auto& m) { m["version"] = "0.2"; }),
       "The update manifest's \"version\" is not a semantic version: the version does not have exactly a major, minor and patch number"},
      {"VersionLeadingZero", manifest_with([](auto& m) { m["version"] = "0.02.17"; }),
       "The update manifest's \"version\" is not a semantic version: a numeric identifier has a leading zero"},
      {"NoNotes", manifest_with([](auto& m) { m.erase("notes"); }), "The update manifest's \"notes\" must be a string or null"},
      {"NotesArray", manifest_with([](auto& m) { m["notes"] = {"a"}; }), "The update manifest's \"notes\" must be a string or null"},
      {"PublishedNull", manifest_with([](auto& m) { m["published"] = nullptr; }), "The update manifest's \"published\" must be a string"},
      {"PublishedDateOnly", manifest_with([](auto& m) { m["published"] = "2026-12-14"; }), "The update manifest's \"published\" is not an RFC 3339 date and time"},
      {"PublishedNoOffset", manifest_with([](auto& m) { m["published"] = "2026-12-14T22:15:00"; }), "The update manifest's \"published\" is not an RFC 3339 date and time"},
      {"PublishedFebruary30", manifest_with([](auto& m) { m["published"] = "2026-02-29T00:00:00Z"; }), "The update manifest's \"published\" is not an RFC 3339 date and time"},
      {"PublishedHour24", manifest_with([](auto& m) { m["published"] = "2026-12-14T24:00:00Z"; }), "The update manifest's \"published\" is not an RFC 3339 date and time"},
      {"PublishedEmptyFraction", manifest_with([](auto& m) { m["published"] = "2026-12-14T22:15:00.Z"; }), "The update manifest's \"published\" is not an RFC 3339 date and time"},
      {"PublishedTrailing", manifest_with([](auto& m) { m["published"] = "2026-12-14T22:15:00+01:00x"; }), "The update manifest's \"published\" is not an RFC 3339 date and time"},
      {"NoDownloads", manifest_with([](auto& m) { m.erase("downloads"); }), "The update manifest's \"downloads\" must be an object"},
      {"DownloadsArray", manifest_with([](auto& m) { m["downloads"] = {1}; }), "The update manifest's \"downloads\" must be an object"},
      {"EntryString", manifest_with([](auto& m) { entry(m) = "https://x"; }), "The update manifest's \"downloads.linux-x86_64\" must be an object"},
      {"NoUrl", manifest_with([](auto& m) { entry(m).erase("url"); }), "The update manifest's \"downloads.linux-x86_64.url\" must be a string"},
      {"UrlHttp", manifest_with([](auto& m) { entry(m)["url"] = "http://updates.zelko.example/a"; }),
       "The update manifest's \"downloads.linux-x86_64.url\" must use HTTPS"},
      // The parser drops leading spaces and control characters; the scheme it finds decides.
      {"UrlHttpBehindSpace", manifest_with([](auto& m) { entry(m)["url"] = " \thttp://updates.zelko.example/a"; }),
       "The update manifest's \"downloads.linux-x86_64.url\" must use HTTPS"},
      {"UrlHttpsLookalike", manifest_with([](auto& m) { entry(m)["url"] = "https+x://updates.zelko.example/a"; }),
       "The update manifest's \"downloads.linux-x86_64.url\" must use HTTPS"},
      {"UrlRelative", manifest_with([](auto& m) { entry(m)["url"] = "/desktop/a.tar.gz"; }),
       "The update manifest's \"downloads.linux-x86_64.url\" is not a URL: the address has no scheme and no base to resolve it against"},
      {"SizeZero", manifest_with([](auto& m) { entry(m)["size"] = 0; }),
       "The update manifest's \"downloads.linux-x86_64.size\" must be a positive whole number of bytes"},
      {"SizeNegative", manifest_with([](auto& m) { entry(m)["size"] = -5; }),
       "The update manifest's \"downloads.linux-x86_64.size\" must be a positive whole number of bytes"},
      {"SizeFraction", manifest_with([](auto& m) { entry(m)["size"] = 12.5; }),
       "The update manifest's \"downloads.linux-x86_64.size\" must be a positive whole number of bytes"},
      {"SizeExponent", replaced_first(good, "123456", "1e5"),
       "The update manifest's \"downloads.linux-x86_64.size\" must be a positive whole number of bytes"},
      {"SizeText", manifest_with([](auto& m) { entry(m)["size"] = "123456"; }),
       "The update manifest's \"downloads.linux-x86_64.size\" must be a positive whole number of bytes"},
      {"SizeAboveUint64", replaced_first(good, "123456", "18446744073709551616"),
       "The update manifest's \"downloads.linux-x86_64.size\" must be a positive whole number of bytes"},
      {"SizeAboveCap", manifest_with([](auto& m) { entry(m)["size"] = kMaxDownloadBytes + 1; }),
       "The update manifest's \"downloads.linux-x86_64.size\" is larger than 512 MiB"},
      {"NoMinisig", manifest_with([](auto& m) { entry(m).erase("minisig"); }),
       "The update manifest's \"downloads.linux-x86_64.minisig\" must be a string"},
      {"MinisigTruncated", manifest_with([](auto& m) { entry(m)["minisig"] = std::string(kMinisig).substr(0, 60); }),
       "The update manifest's \"downloads.linux-x86_64.minisig\" is not a minisign signature: "
       "The update signature does not have four lines"},
  };
  // No result is dereferenced here, so EXPECT is enough and every failing row is reported in one
  // run.
  for (const auto& c : cases) EXPECT_EQ(testing::error_of(read_manifest(c.body)), c.error) << c.name;
}

}  // namespace
}  // namespace zelko::update
