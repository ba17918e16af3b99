/*
 * Turns a manifest into an offered release and, in a second call, turns that release into an
 * installed and active version folder. The check reads the manifest and returns a `Release` only
 * if its version ranks above the running one. The install takes that `Release` back, streams the
 * archive into memory and the signature verifier together, and unpacks only after the size, the
 * signature and the trusted comment all agree. The result carries two callbacks, for going back
 * and for clearing old versions. Nothing is remembered between the two calls except the
 * construction settings.
 */
#include "update/release_updater.hpp"

#include <algorithm>
#include <span>

#include "update/archive.hpp"
#include "update/install_tree.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/signed_release.hpp"
#include "update/version.hpp"

namespace zelko::update {
namespace {

// Memory set aside up front for an archive; a larger one grows as it arrives.
constexpr std::size_t kArchiveReserve = std::size_t{64} << 20;

// The value-less `std::unexpected` converts to whichever `std::expected` the caller returns, so
// one helper serves all the return types here.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

class ReleaseUpdater final : public Updater {
 public:
  ReleaseUpdater(UpdaterSettings settings, Version current, PublicKey key,
                 UpdaterContext context)
      : settings_(std::move(settings)),
        current_(std::move(current)),
        key_(key),
        context_(std::move(context)) {}

  // An empty result means the manifest was read and has a download for this platform, but its
  // version is not newer. A manifest without that download is an error even when its version is
  // old, because that test comes first.
  std::expected<std::optional<Release>, std::string> check() override {
    std::string body;
    auto got = context_.downloader->get(
        settings_.endpoint, kMaxManifestBytes,
        [&body](std::string_view bytes, std::optional<std::uint64_t>) -> std::expected<void, std::string> {
          body.append(bytes);
          return {};
        });
    if (!got) return fail("Could not read the desktop update manifest: " + got.error());
    auto manifest = read_manifest(body);
    if (!manifest) return fail(manifest.error());
    if (!manifest->download)
      return fail("The update manifest has no download for this platform (" +
                  std::string(kPlatformKey) + ")");
    // Precedence decides, not text: with 0.2.17 running, 0.2.18-rc.1 is offered because 18 > 17,
    // while 0.2.17+b5 is not, as build metadata does not count.
    if (!is_newer(manifest->version, current_)) return std::nullopt;
    // The version travels as the manifest spells it, because `signed_for` later compares that very
    // text with the trusted comment.
    return Release{.version = manifest->version_text,
                             .notes = manifest->notes,
                             .url = std::string(manifest->download->url.href()),
                             .size = manifest->download->size,
                             .minisig = manifest->download->signature_text};
  }

  // The order matters: whatever can be refused without the archive is refused first, then the
  // bytes are fetched and checked, and only then are folders written and switched.
  std::expected<InstalledRelease, std::string> download_and_install(
      const Release& release, const ChunkReceived& on_chunk,
      const std::function<void()>& on_downloaded) override {
    // Where it would go is known before anything is downloaded.
    auto tree = find_install_tree(context_.executable, context_.data_home, context_.bundle_id);
    if (!tree) return fail(tree.error());
    // The version text comes from the manifest and becomes a folder name in the install tree, so
    // it must pass this test before any path is built from it.
    if (!is_version_folder_name(release.version))
      return fail("The desktop update's version cannot name a folder: " + release.version);
    auto signature = read_signature(release.minisig);
    if (!signature) return fail(signature.error());
    // A signature made with another key id is refused here, before any download.
    auto verifier = SignatureVerifier::start(key_, *signature);
    if (!verifier) return fail(verifier.error());

    std::string archive;
    // The minimum is taken in 64 bits before the cast, so a huge claimed size cannot be cut short
    // or reserved whole: a claim of 200 MiB sets aside 64 MiB.
    archive.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(release.size, kArchiveReserve)));
    // Each chunk goes to both the buffer and the verifier, so the bytes unpacked later are the
    // ones that were checked. Progress is reported only for chunks the verifier accepted.
    auto got = context_.downloader->get(
        release.url, release.size,
        [&](std::string_view bytes,
            std::optional<std::uint64_t> content_length) -> std::expected<void, std::string> {
          archive.append(bytes);
          if (auto r = verifier->update(bytes); !r) return std::unexpected(r.error());
          on_chunk(bytes.size(), content_length);
          return {};
        });
    if (!got) return fail("Could not download the desktop update: " + got.error());
    // This says that the bytes have arrived, not that they are accepted: the size and signature
    // checks below can still fail.
    on_downloaded();

    // The size given to the downloader is only an upper limit, so a response that ends early, say
    // 990 bytes of 1000, is caught here.
    if (archive.size() != release.size)
      return fail("The desktop update download has " + std::to_string(archive.size()) +
                  " bytes, not the " + std::to_string(release.size) + " of the manifest");
    auto trusted_comment = verifier->finish();
    if (!trusted_comment) return fail(trusted_comment.error());
    // The manifest is not signed; only the signature says which release this archive is.
    if (!signed_for(*trusted_comment, release.version, kPlatformKey))
      return fail("The desktop update's signature is not for version " + release.version +
                  " on " + std::string(kPlatformKey) + ": its trusted comment must name them");

    auto folder = install_archive(*tree, release.version, std::as_bytes(std::span(archive)), {},
                                  context_.file_ops);
    if (!folder) return fail(folder.error());
    // The version that was active until now is kept, since both callbacks below need it.
    auto previous = activate(*tree, release.version, IfUnsaved::PutBack, context_.file_ops);
    if (!previous) return fail(previous.error());
    // The callbacks own copies of the tree, the version names and the file operations, so they
    // stay usable after this updater is gone.
    return InstalledRelease{
        .version = release.version,
        .executable = *folder / "bin" / "zelko-desktop",
        .roll_back = [tree = *tree, previous = *previous,
                      ops = context_.file_ops]() mutable -> std::expected<void, std::string> {
          if (auto r = activate(tree, previous, IfUnsaved::Keep, ops); !r)
            return std::unexpected(r.error());
          return {};
        },
        // The version that ran before and the one still running stay: the first is where a
        // rollback goes, the second is this process.
        .remove_old_versions =
            [tree = *tree, keep = std::vector<std::string>{
                               *previous, tree->running_version.filename().string()}] {
              return remove_old_versions(tree, keep);
            }};
  }

 private:
  UpdaterSettings settings_;
  Version current_;
  PublicKey key_;
  UpdaterContext context_;
};

}  // namespace

std::expected<std::unique_ptr<Updater>, std::string> make_release_updater(
    const UpdaterSettings& settings, std::string_view current_version,
    UpdaterContext context) {
  auto key = read_public_key(settings.public_key);
  if (!key) return fail(key.error());
  auto current = parse_version(current_version);
  if (!current) return fail("The running version is not a release version: " + current.error());
  // Both updater methods use the downloader without testing it, so a null one must be stopped
  // here.
  if (!context.downloader) return fail("The desktop updater has no way to download");
  return std::make_unique<ReleaseUpdater>(settings, std::move(*current), *key, std::move(context));
}

}  // namespace zelko::update
