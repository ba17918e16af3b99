#pragma once
// The updater: asks the update service for a newer signed release, downloads it, checks its
// signature and installs it beside the running version.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelko::update {

// What the application hands the updater at every check.
struct UpdaterSettings {
  std::string endpoint;    // the manifest address (https)
  std::string public_key;  // base64 of a minisign public-key file
  // A PEM file of certificates trusted beside the system's (development builds only);
  // empty: the system's alone.
  std::string extra_ca_file;
};

// A newer release found by a check: enough to download and install it later.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string url;          // the release archive
  std::uint64_t size = 0;   // its size in the manifest: the most the download reads
  std::string minisig;      // the archive's signature file, whole
};

// A release installed and made active, ready to be started.
struct InstalledRelease {
  std::string version;
  std::filesystem::path executable;
  // Makes the version that was active before the install active again.
  std::function<std::expected<void, std::string>()> roll_back;
  // Once the new version is ready: removes the installed versions older than the one before
  // it (the rollback target). Returns the versions removed.
  std::function<std::expected<std::vector<std::string>, std::string>()> remove_old_versions;
};

// After each received chunk: its length, and the total the response announced, if any.
using ChunkReceived =
    std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> content_length)>;

class Updater {
 public:
  virtual ~Updater() = default;
  // Nothing: no newer release for this version and platform.
  virtual std::expected<std::optional<Release>, std::string> check() = 0;
  // Downloads the release (on_chunk per chunk, then on_downloaded once), verifies its
  // signature and installs it. Nothing of it is unpacked before the signature verifies.
  virtual std::expected<InstalledRelease, std::string> download_and_install(
      const Release& release, const ChunkReceived& on_chunk,
      const std::function<void()>& on_downloaded) = 0;
};

// Builds an updater for the running version; the error is the updater's text (for example
// a public key it cannot read).
using UpdaterFactory = std::function<std::expected<std::unique_ptr<Updater>, std::string>(
    const UpdaterSettings& settings, std::string_view current_version)>;

}  // namespace zelko::update
