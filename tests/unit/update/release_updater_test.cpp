/*
 * Runs checks and installs of the release updater against a temporary installation and canned
 * downloads. The fixture lays out version 0.2.16, signs an archive of 0.2.17 and publishes a
 * manifest for it; a test then changes what is published or how file operations behave, and uses
 * updater() for a check alone or install() for the whole path. The served data is copied when an
 * updater is built, so changes have to come before that. Results are read back from error texts,
 * recorded events and requests, and the `current` link and files on disk.
 */
#include "update/release_updater.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "support/error_of.hpp"
#include "support/minisign_signer.hpp"
#include "support/tar_gz.hpp"
#include "support/temp_dir.hpp"
#include "update/manifest.hpp"

namespace zelko::update {
namespace {

namespace fs = std::filesystem;
using testing::error_of;

constexpr char kBundleId[] = "dev.zelko.desktop";
constexpr char kManifestUrl[] = "https://updates.zelko.example/latest.json";
constexpr char kArchiveUrl[] = "https://updates.zelko.example/zelko-desktop-0.2.17-linux-x86_64.tar.gz";

// Serves canned bodies in chunks, keeping to the byte cap it is given as the real one does,
// and records what it was asked for.
class FakeDownloader final : public platform::Downloader {
 public:
  // One canned answer. The body is delivered first even when `error` is set, so a test can let all
  // bytes arrive and still have the download fail.
  struct Served {
    std::string body;
    std::string error;  // when set, the download fails with it after the body
    bool announce_length = true;
  };
  std::map<std::string, Served> served;
  std::vector<std::pair<std::string, std::uint64_t>> asked;  // url, max_bytes
  std::size_t chunk_size = 1000;

  std::expected<void, std::string> get(const std::string& url, std::uint64_t max_bytes,
                                       const platform::DownloadChunk& on_chunk) override {
    asked.emplace_back(url, max_bytes);
    const auto found = served.find(url);
    // An address nobody published answers like a missing page, so a test has to publish both the
    // manifest and the archive to get through an install.
    if (found == served.end()) return std::unexpected("the update service answered with status 404");
    const Served& s = found->second;
    // Stays empty when the length is not announced; install() then records the total as "?".
    std::optional<std::uint64_t> length;
    if (s.announce_length) length = s.body.size();
    std::uint64_t received = 0;
    // The last chunk is whatever is left: 150 bytes at a chunk size of 64 arrive as 64, 64 and 22.
    // An empty body makes no call at all.
    for (std::size_t at = 0; at < s.body.size(); at += chunk_size) {
      const std::string_view chunk = std::string_view(s.body).substr(at, chunk_size);
      received += chunk.size();
      // The cap is tested before the chunk is handed on, so the chunk that crosses it never
      // reaches the receiver. With a cap of 100 and chunks of 64, the first is delivered, the
      // second brings the count to 128 and ends the download.
      if (received > max_bytes) return std::unexpected("more than " + std::to_string(max_bytes) + " bytes arrived");
      // A receiver that returns an error stops the download at once, and its text becomes the
      // download's error.
      if (auto r = on_chunk(chunk, length); !r) return std::unexpected(r.error());
    }
    if (!s.error.empty()) return std::unexpected(s.error);
    return {};
  }
};

std::string text_of(const std::vector<std::byte>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Every path below `folder`, so a test sees anything added anywhere.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> paths;
  // Directory links are not followed by default, so `current` is listed as one entry and the
  // version it leads to is not listed a second time through it.
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    paths.push_back(it->path().lexically_relative(folder).string());
  // Directory iteration has no fixed order; sorting lets two listings be compared with ==.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A user installation running 0.2.16, an update service offering 0.2.17 signed with the
// build's key, and the updater of the running program.
class ReleaseUpdater : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app / "versions/0.2.16/bin");
    testing::write_file(app / "versions/0.2.16/bin/zelko-desktop", "#!/bin/sh\necho old\n");
    fs::permissions(app / "versions/0.2.16/bin/zelko-desktop", fs::perms(0755));
    // The target is relative to the folder that holds the link. The tests compare the link's text
    // with "versions/..." and not a resolved path, so the updater has to write it in the same
    // form.
    fs::create_directory_symlink("versions/0.2.16", app / "current");
    publish(archive, key.sign(archive, "zelko-desktop 0.2.17 linux-x86_64"));
  }

  // The manifest offering `body` as the archive of `version`.
  void publish(const std::string& body, const std::string& minisig, std::string version = "0.2.17",
               std::optional<std::uint64_t> size = std::nullopt) {
    // The size defaults to the real length of `body`; passing another one makes the manifest
    // disagree with what is served. The signature is taken as given, so a caller can pair a body
    // with a signature made for something else.
    nlohmann::json manifest = {{"version", version}, {"notes", "Faster"}};
    manifest["downloads"][std::string(kPlatformKey)] = {
        {"url", kArchiveUrl}, {"size", size.value_or(body.size())}, {"minisig", minisig}};
    // Both entries are replaced whole, which also clears an error set earlier. A test that wants a
    // failing download therefore sets `error` after calling publish().
    downloader->served[kManifestUrl] = {manifest.dump(), "", true};
    downloader->served[kArchiveUrl] = {body, "", true};
  }

  // Builds an updater with its own downloader, filled from the template in `downloader`, since the
  // updater takes ownership of the one it gets. Later edits to the template show up only in the
  // next updater.
  std::unique_ptr<update::Updater> updater(std::string current_version = "0.2.16") {
    auto owned = std::make_unique<FakeDownloader>();
    owned->served = downloader->served;
    owned->chunk_size = downloader->chunk_size;
    // Taken before the move, which changes the owner but not the object's address. The pointer is
    // good only as long as the returned updater lives.
    downloader_in_use = owned.get();
    auto made = make_release_updater({.endpoint = kManifestUrl, .public_key = key.setting(), .extra_ca_file = {}},
                                     current_version,
                                     {.downloader = std::move(owned),
                                      .executable = app / "current/bin/zelko-desktop",
                                      .data_home = home / "data",
                                      .bundle_id = kBundleId,
                                      .file_ops = ops});
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. On failure the caller gets null.
    EXPECT_TRUE(made) << error_of(made);
    return made ? std::move(*made) : nullptr;
  }

  // Checks, then downloads and installs what the check found; the events in `events`.
  std::expected<update::InstalledRelease, std::string> install() {
    // Kept in a member so that `downloader_in_use` can still be read after install() returns; a
    // local updater would take its downloader with it.
    last_updater = updater();
    auto& u = last_updater;
    auto found = u->check();
    // The prefix sets a failed check apart from a failed install. Tests that compare the whole
    // error text thereby also prove that the check had passed.
    if (!found) return std::unexpected("check: " + found.error());
    if (!*found) return std::unexpected("check: nothing found");
    return u->download_and_install(
        **found,
        [this](std::uint64_t length, std::optional<std::uint64_t> total) {
          // Events are appended and never cleared here, so a test that installs more than once and
          // looks at them has to clear the vector itself.
          events.push_back("chunk " + std::to_string(length) + " of " +
                           (total ? std::to_string(*total) : "?"));
        },
        [this] { events.push_back("downloaded"); });
  }

  testing::TempDir home;
  // The same folder the updater is told about through `data_home` and `bundle_id`; the two have to
  // stay in step. It is built from `home`, so it must be declared after it.
  const fs::path app = home / "data" / kBundleId / "app";
  testing::MinisignKey key;
  const std::string archive = text_of(testing::tar_gz({testing::program(), {"share/readme", AE_IFREG, 0644, std::string(2500, 'r')}}));
  // What the next updater's downloader serves; `downloader_in_use` is the one it got.
  std::unique_ptr<FakeDownloader> downloader = [] {
    auto served = std::make_unique<FakeDownloader>();
    served->chunk_size = 64;  // several chunks for the archive
    return served;
  }();
  FakeDownloader* downloader_in_use = nullptr;
  std::unique_ptr<update::Updater> last_updater;  // install()'s, whose downloader that is
  // Tests replace single functions in here before install(), which passes it to the updater it
  // builds.
  FileOps ops;
  std::vector<std::string> events;
};

// Walks through the answers of a check: a release, nothing, and an error. Nothing to offer is a
// success holding an empty optional, hence the two-step tests of `found` and `*found`.
TEST_F(ReleaseUpdater, ACheckOffersOnlyANewerReleaseForThisPlatform) {
  auto checking = updater();  // owns the downloader read below
  auto found = checking->check();
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.2.17");
  EXPECT_EQ((*found)->notes, "Faster");
  EXPECT_EQ((*found)->url, kArchiveUrl);
  EXPECT_EQ((*found)->size, archive.size());
  // Compares with a second signing of the same input, so it relies on the signing helper giving
  // the same text both times.
  EXPECT_EQ((*found)->minisig, key.sign(archive, "zelko-desktop 0.2.17 linux-x86_64"));
  // Exactly one request: a check reads the manifest under its own cap and does not touch the
  // archive.
  EXPECT_EQ(downloader_in_use->asked,
            (std::vector<std::pair<std::string, std::uint64_t>>{{kManifestUrl, kMaxManifestBytes}}));

  // The same version and an older one: nothing to offer.
  for (const char* running : {"0.2.17", "0.2.18"}) {
    // This updater is gone at the end of the statement, so `downloader_in_use` must not be read
    // after it.
    found = updater(running)->check();
    ASSERT_TRUE(found) << running << ": " << found.error();
    EXPECT_FALSE(*found) << running;
  }

  // A manifest that lists other platforms only is no answer for this one.
  nlohmann::json other = nlohmann::json::parse(downloader->served[kManifestUrl].body);
  // Moves the entry to another platform's key and leaves its contents valid, so the missing
  // platform is the only thing the check can object to.
  other["downloads"]["linux-aarch64"] = other["downloads"][std::string(kPlatformKey)];
  other["downloads"].erase(std::string(kPlatformKey));
  downloader->served[kManifestUrl].body = other.dump();
  EXPECT_EQ(error_of(updater()->check()),
            "The update manifest has no download for this platform (linux-x86_64)");

  // The manifest body from the step above is still delivered before this error. The expected text
  // shows that the failed download is reported, and not the missing platform.
  downloader->served[kManifestUrl].error = "the update service answered with status 503";
  EXPECT_EQ(error_of(updater()->check()),
            "Could not read the desktop update manifest: the update service answered with status 503");
}

// Follows one install from the check to the switched link, then rolls it back. The executable
// returned lies in the version's own folder, so its path does not change when `current` does.
TEST_F(ReleaseUpdater, InstallsActivatesAndCanGoBack) {
  auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->version, "0.2.17");
  EXPECT_EQ(installed->executable, app / "versions/0.2.17/bin/zelko-desktop");
  EXPECT_EQ(fs::read_symlink(app / "current"), "versions/0.2.17");
  EXPECT_EQ(testing::read_file(app / "versions/0.2.17/bin/zelko-desktop"), "#!/bin/sh\necho new\n");
  // The archive's own size caps its download; each chunk is reported, then the end once.
  EXPECT_EQ(downloader_in_use->asked.back(), (std::pair<std::string, std::uint64_t>{kArchiveUrl, archive.size()}));
  std::vector<std::string> expected;
  // More than 128 bytes means at least three chunks of 64, so the comparison below covers repeated
  // progress and not a single call.
  ASSERT_GT(archive.size(), 128u);
  // Rebuilds the expected reports with the fixture's chunk size; 64 here must match it. An archive
  // of 300 bytes would give four reports of 64, one of 44, each "of 300", and then "downloaded".
  for (std::size_t at = 0; at < archive.size(); at += 64)
    expected.push_back("chunk " + std::to_string(std::min<std::size_t>(64, archive.size() - at)) +
                       " of " + std::to_string(archive.size()));
  expected.push_back("downloaded");
  EXPECT_EQ(events, expected);

  ASSERT_TRUE(installed->roll_back());
  EXPECT_EQ(fs::read_symlink(app / "current"), "versions/0.2.16");
}

// Once the new version is ready: of the versions installed, only the new one and the one it
// replaced stay.
TEST_F(ReleaseUpdater, OnlyTheNewVersionAndTheOneBeforeItStay) {
  // Together with 0.2.16 from SetUp this makes three versions before the install and four after
  // it.
  for (const char* old : {"0.2.14", "0.2.15"}) {
    fs::create_directories(app / "versions" / old / "bin");
    testing::write_file(app / "versions" / old / "bin/zelko-desktop", "old");
  }
  auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(fs::exists(app / "versions/0.2.14")) << "nothing is removed before the new version is ready";
  // Removal is a separate call on the installed release, so the caller decides when the old
  // versions may go.
  const auto removed = installed->remove_old_versions();
  ASSERT_TRUE(removed) << removed.error();
  // The comparison depends on order: the removed versions are expected in ascending order.
  EXPECT_EQ(*removed, (std::vector<std::string>{"0.2.14", "0.2.15"}));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(app / "versions")) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"0.2.16", "0.2.17"}));
}

// The manifest is not signed: an archive is taken only for the version and platform its
// signature names, so an older signed release relabelled as newer is refused unpacked.
TEST_F(ReleaseUpdater, AnArchiveIsTakenOnlyForTheVersionAndPlatformItWasSignedFor) {
  const std::string refused =
      "The desktop update's signature is not for version 0.2.17 on linux-x86_64: its trusted "
      "comment must name them";
  // Two forms of comment are taken: the exact words "zelko-desktop", version and platform with
  // single spaces, or tab-separated fields with one `file:` field naming the archive. The near
  // misses guard against loose matching: 0.2.1 is a prefix of 0.2.17, one ends in a space, one has
  // a folder before the file name, and two `file:` fields are refused even when both are right.
  const struct {
    const char* comment;
    bool accepted;
  } cases[] = {
      {"zelko-desktop 0.2.17 linux-x86_64", true},
      {"timestamp:1797707793\tfile:zelko-desktop-0.2.17-linux-x86_64.tar.gz\thashed", true},
      {"timestamp:1797707793\tfile:zelko-desktop-0.2.17-linux-x86_64.tar.gz", true},
      {"zelko-desktop 0.2.16 linux-x86_64", false},
      {"zelko-desktop 0.2.1 linux-x86_64", false},
      {"zelko-desktop 0.2.17 linux-aarch64", false},
      {"zelko-desktop 0.2.17", false},
      {"zelko-desktop 0.2.17 linux-x86_64 ", false},
      {"zelko-desktop  0.2.17 linux-x86_64", false},
      {"zelko 0.2.17 linux-x86_64", false},
      {"", false},
      {"timestamp:1797707793\tfile:zelko-desktop-0.2.16-linux-x86_64.tar.gz\thashed", false},
      {"timestamp:1797707793\tfile:zelko-desktop-0.2.17-linux-aarch64.tar.gz\thashed", false},
      {"timestamp:1797707793\tfile:zelko-desktop-0.2.17-linux-x86_64.tar", false},
      {"timestamp:1797707793\tfile:x/zelko-desktop-0.2.17-linux-x86_64.tar.gz", false},
      {"timestamp:1797707793 file:zelko-desktop-0.2.17-linux-x86_64.tar.gz", false},
      {"file:zelko-desktop-0.2.16-linux-x86_64.tar.gz\tfile:zelko-desktop-0.2.17-linux-x86_64.tar.gz", false},
      {"file:zelko-desktop-0.2.17-linux-x86_64.tar.gz\tfile:zelko-desktop-0.2.17-linux-x86_64.tar.gz", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    // An accepted case leaves its unpacked folder behind after rolling back. It is removed before
    // the listing is taken, so that each case starts from the same state.
    fs::remove_all(app / "versions/0.2.17");
    const auto before = listing(home.path());
    publish(archive, key.sign(archive, c.comment));
    const auto installed = install();
    if (c.accepted) {
      EXPECT_TRUE(installed) << error_of(installed);
      // Puts `current` back on 0.2.16, which the refused cases expect and which keeps the removal
      // above from deleting the active version.
      ASSERT_TRUE(installed->roll_back());
      continue;
    }
    EXPECT_EQ(error_of(installed), refused);
    EXPECT_EQ(listing(home.path()), before) << "nothing unpacked";
    EXPECT_EQ(fs::read_symlink(app / "current"), "versions/0.2.16");
  }

  // The version compared is the manifest's: 0.2.16's archive offered as 0.2.18 is refused.
  publish(archive, key.sign(archive, "zelko-desktop 0.2.16 linux-x86_64"), "0.2.18");
  EXPECT_EQ(error_of(install()),
            "The desktop update's signature is not for version 0.2.18 on linux-x86_64: its "
            "trusted comment must name them");
}

// The signature is checked over the whole download before anything of it is written.
TEST_F(ReleaseUpdater, NothingIsUnpackedBeforeTheSignatureVerifies) {
  std::string flipped = archive;
  // Flips one bit and keeps the length, so the size still agrees with the manifest and only the
  // signature can catch the change.
  flipped[flipped.size() / 2] ^= 0x01;
  testing::MinisignKey other;
  std::string comment_changed = key.sign(archive, "zelko-desktop 0.2.16 linux-x86_64");
  // Both versions have six characters, so the text keeps its shape. The comment now names the
  // offered version and would pass the version test, but it is no longer the one that was signed.
  comment_changed.replace(comment_changed.find("0.2.16"), 6, "0.2.17");
  const struct {
    const char* name;
    std::string body;
    std::string minisig;
    std::string error;
    bool downloaded;  // a signature of another key is refused before the download
  } cases[] = {
      {"AByteChanged", flipped, key.sign(archive, "zelko-desktop 0.2.17 linux-x86_64"),
       "The update signature does not verify", true},
      {"AnotherKey", archive, other.sign(archive, "zelko-desktop 0.2.17 linux-x86_64"),
       "The update signature's key id ", false},
      {"TrustedCommentRewritten", archive, comment_changed,
       "The update signature's trusted comment does not verify", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = listing(home.path());
    int file_operations = 0;
    // Counts the call and reports success without doing anything. Both lambdas refer to this
    // round's counter, so they are set anew in each round before install() runs.
    ops.fsync = [&file_operations](int) { return ++file_operations, 0; };
    ops.renameat = [&file_operations](int, const char*, int, const char*) { return ++file_operations, 0; };
    // Without this, the "downloaded" of an earlier case could still be the last event of a case
    // that never downloads.
    events.clear();
    publish(c.body, c.minisig);
    const std::string error = error_of(install());
    // Only the start is compared, because the text about another key goes on with a key id.
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_EQ(!events.empty() && events.back() == "downloaded", c.downloaded);
    EXPECT_EQ(listing(home.path()), before);
    EXPECT_EQ(file_operations, 0);
  }
}

// The download's edges: one byte short of the manifest's size, one past it, a failed one.
TEST_F(ReleaseUpdater, ADownloadMustBeExactlyTheManifestsSize) {
  // The signature fits the archive in every case, so only the size or the transfer can be the
  // reason for a refusal.
  const std::string minisig = key.sign(archive, "zelko-desktop 0.2.17 linux-x86_64");
  const std::string size = std::to_string(archive.size());
  // For an archive of 300 bytes, a manifest size of 301 lets all 300 arrive and fails the
  // comparison afterwards, while 299 is the cap and the downloader stops before handing on the
  // last chunk. An empty size means the true one.
  const struct {
    const char* name;
    std::optional<std::uint64_t> manifest_size;
    std::string served_error;
    std::string error;
  } cases[] = {
      {"OneByteShort", archive.size() + 1, "",
       "The desktop update download has " + size + " bytes, not the " +
           std::to_string(archive.size() + 1) + " of the manifest"},
      {"OneByteLonger", archive.size() - 1, "",
       "Could not download the desktop update: more than " + std::to_string(archive.size() - 1) +
           " bytes arrived"},
      {"AStatusOtherThan200", std::nullopt, "the update service answered with status 404",
       "Could not download the desktop update: the update service answered with status 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = listing(home.path());
    publish(archive, minisig, "0.2.17", c.manifest_size);
    // Set after publish(), which would otherwise reset it. The complete, correctly signed body
    // still arrives before this error, and nothing of it may be kept.
    downloader->served[kArchiveUrl].error = c.served_error;
    EXPECT_EQ(error_of(install()), c.error);
    EXPECT_EQ(listing(home.path()), before);
  }
  // Exactly the size: installed.
  publish(archive, minisig, "0.2.17", archive.size());
  // Runs in the same home as the refused cases, so it also shows that they leave nothing behind
  // that blocks a later install.
  EXPECT_TRUE(install());
}

// A switch of `current` that cannot be saved is undone: the new version is not left active
// without having been started.
TEST_F(ReleaseUpdater, AnActivationThatIsNotSavedLeavesTheVersionBefore) {
  // Fails only the fsync of the folder holding `current`, found by looking up the descriptor's
  // path under /proc; other descriptors are really synced. The path there is already resolved, so
  // `app` has to be made canonical before comparing.
  ops.fsync = [this](int fd) {
    std::error_code ec;
    if (fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec) == fs::canonical(app)) {
      // The updater's message ends up with the text of this errno, so it has to be set along with
      // the -1.
      errno = EIO;
      return -1;
    }
    return ::fsync(fd);
  };
  EXPECT_EQ(error_of(install()), "The link \"current\" in " + fs::canonical(app).string() +
                                     " could not be saved: " + std::strerror(EIO) +
                                     "; it leads to the version before again");
  EXPECT_EQ(fs::read_symlink(app / "current"), "versions/0.2.16");
}

TEST(ReleaseUpdaterSettings, RefusesWhatItCannotWorkWith) {
  testing::MinisignKey key;
  // Builds an updater from otherwise valid settings and returns the error text, which is empty on
  // success.
  const auto make = [&](std::string public_key, std::string version, bool downloader) {
    return error_of(make_release_updater(
        {.endpoint = kManifestUrl, .public_key = std::move(public_key), .extra_ca_file = {}}, version,
        {.downloader = downloader ? std::make_unique<FakeDownloader>() : nullptr,
         .executable = "/x", .data_home = "/y", .bundle_id = kBundleId, .file_ops = {}}));
  };
  EXPECT_EQ(make("dGVzdA==", "0.2.16", true),
            "The update public key does not have a comment line and a key line");
  // Finding the text at position 0 means the message starts with it; what follows is left open.
  EXPECT_EQ(make(key.setting(), "next", true).rfind("The running version is not a release version: ", 0), 0u);
  EXPECT_EQ(make(key.setting(), "0.2.16", false), "The desktop updater has no way to download");
  // The counterpart to the refusals: with all three arguments good the updater is built, so each
  // error above comes from the one argument that was changed.
  EXPECT_EQ(make(key.setting(), "0.2.16", true), "");
}

}  // namespace
}  // namespace zelko::update
