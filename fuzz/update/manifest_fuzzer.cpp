// libFuzzer target for the update manifest reader. Beyond "no crash" it checks what the
// update check and the download rely on, on the parsed result rather than on the text: the
// version reads back from its own text, the download's address is https (and parsing its
// serialisation gives the same URL), its size is within the cap and its signature is a form
// the verifier takes. The input is read from an exact-size heap copy, so ASan catches
// over-reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "update/manifest.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto buffer = std::make_unique<char[]>(size);
  if (size > 0) std::memcpy(buffer.get(), data, size);
  const std::string_view text(buffer.get(), size);

  const auto manifest = zelko::update::read_manifest(text);
  if (!manifest) return 0;
  check(size <= zelko::update::kMaxManifestBytes);
  const auto version = zelko::update::parse_version(manifest->version_text);
  check(version && *version == manifest->version);
  check(zelko::update::format_version(manifest->version) == manifest->version_text);
  if (manifest->download) {
    const auto& download = *manifest->download;
    check(download.url.scheme() == "https");
    check(!download.url.hostname().empty());
    const auto again = zelko::url::parse(download.url.href());
    check(again && *again == download.url);
    check(download.size >= 1 && download.size <= zelko::update::kMaxDownloadBytes);
    check(download.signature.algorithm == zelko::update::SignatureAlgorithm::Legacy ||
          download.signature.algorithm == zelko::update::SignatureAlgorithm::Prehashed);
  }
  // Another platform's reading differs only in the download.
  const auto other = zelko::update::read_manifest(text, "other-platform");
  check(!other || other->version == manifest->version);
  return 0;
}
