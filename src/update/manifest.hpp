#pragma once
// The update service's manifest: the newest release, its notes and, per platform, where its
// archive is and the archive's minisign signature. Shape:
//   {"version": "0.2.17", "notes": "..." or null, "published": "<RFC 3339>" (optional),
//    "downloads": {"linux-x86_64": {"url": "https://...", "size": <bytes>,
//                                   "minisig": "<the text of the archive's .minisig file>"}}}
// Read strictly: the answer comes from the network. Unknown keys, and the entries of other
// platforms, are ignored.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "update/minisign.hpp"
#include "update/version.hpp"
#include "url/url.hpp"

namespace zelko::update {

// This build's key in "downloads".
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
// A manifest is a few hundred bytes; a bigger body is refused unread.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;
// The largest archive a manifest may announce: the download stops there.
inline constexpr std::uint64_t kMaxDownloadBytes = std::uint64_t{512} << 20;

struct Download {
  url::Url url;       // https
  std::uint64_t size; // 1 to kMaxDownloadBytes
  Signature signature;         // read, not yet verified
  std::string signature_text;  // the .minisig text as the manifest gives it
};

struct Manifest {
  Version version;
  std::string version_text;  // as the manifest gives it
  std::optional<std::string> notes;
  std::optional<std::string> published;
  // None when the manifest lists no download for the platform asked for.
  std::optional<Download> download;
};

// The manifest in `body`, with the download of `platform`, or a text naming what is wrong.
std::expected<Manifest, std::string> read_manifest(std::string_view body,
                                                   std::string_view platform = kPlatformKey);

}  // namespace zelko::update
