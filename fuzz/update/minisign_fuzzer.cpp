// libFuzzer target for the minisign readers and the signature check. The input is read as a
// signature file, checked with the fixed test key against the fixed file it was made for,
// and as a public key in each of its forms. Beyond "no crash" it checks what the installer
// relies on: a signature that verifies has the genuine trusted comment (so no change to the
// comment, the signature or its algorithm gets through), the check of a file given in pieces
// agrees with the check of the whole file, and a key read from a file's text is the key read
// from that text in base64. The input is read from an exact-size heap copy, so ASan catches
// over-reads.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "update/minisign.hpp"

namespace {

namespace update = zelko::update;

// tests/unit/update/data: the test key and the file its seeds sign.
constexpr std::string_view kKeyLine = "RWQijIBrQM5FrPflF0f+6ivDdYPl8jAwqIegCZqdAsty+pfXutHSwCXq";
constexpr std::string_view kFile = "zelko test release\n";
constexpr std::string_view kComments[] = {"zelko test release 0.2.17",
                                          "zelko test release 0.2.17 legacy"};

void check(bool condition) {
  if (!condition) std::abort();
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

void check_signature(std::string_view text, std::uint8_t split) {
  static const auto key = update::read_public_key(kKeyLine);
  check(key.has_value());
  const auto signature = update::read_signature(text);
  if (!signature) return;
  const auto whole = update::verify_signature(*key, *signature, kFile);
  if (whole) check(*whole == kComments[0] || *whole == kComments[1]);

  auto verifier = update::SignatureVerifier::start(*key, *signature);
  check(verifier.has_value() == (signature->key_id == key->key_id));
  if (!verifier) return;
  const std::size_t at = split % (kFile.size() + 1);
  check(verifier->update(kFile.substr(0, at)).has_value());
  check(verifier->update(kFile.substr(at)).has_value());
  const auto pieces = verifier->finish();
  check(pieces == whole);
}

void check_key(std::string_view text) {
  (void)update::read_public_key(text);
  const auto from_file = update::read_public_key_file(text);
  const auto encoded = base64(text);
  // Shorter settings than a key line's are read as a key line, not as a file.
  if (!from_file || encoded.size() == 56 || encoded.size() > 1024) return;
  const auto from_setting = update::read_public_key(encoded);
  check(from_setting.has_value());
  check(from_setting->key_id == from_file->key_id && from_setting->key == from_file->key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto buffer = std::make_unique<char[]>(size);
  if (size > 0) std::memcpy(buffer.get(), data, size);
  const std::string_view text(buffer.get(), size);
  check_signature(text, size > 0 ? data[size - 1] : 0);
  check_key(text);
  return 0;
}
