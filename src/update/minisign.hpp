#pragma once
// Minisign public keys and signatures, read strictly, and the check of a file against them
// with Ed25519 (libsodium). The texts come from the build and from the update service; a
// signature is only trusted, trusted comment included, once `finish` says it verified.
//
// Formats: a public-key file is "untrusted comment: ...\n" then the base64 of "Ed", the
// 8-byte key id and the 32-byte key. A signature file is "untrusted comment: ...\n", the
// base64 of the algorithm ("Ed": over the file itself, "ED": over its BLAKE2b-512 hash), the
// key id and the 64-byte signature, "trusted comment: ...\n", and the base64 of the global
// signature over the signature bytes followed by the trusted comment's text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zelko::update {

// A signature file is four short lines; anything longer is not one.
inline constexpr std::size_t kMaxSignatureFileBytes = 8 * 1024;
// The legacy form signs the file itself, so checking it needs the whole file in memory:
// allowed only up to this size. Releases are signed in the prehashed form, checked as the
// download streams.
inline constexpr std::size_t kMaxLegacySignedBytes = std::size_t{64} << 20;

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm { Legacy, Prehashed };

struct Signature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // not to be trusted before the signature verifies
  std::array<std::uint8_t, 64> global_signature{};
};

// A key id as minisign shows it: 16 upper-case hex digits, the 8 bytes read little-endian.
std::string key_id_text(const KeyId& id);

// The key of a build setting: the base64 text of a whole public-key file (152 characters
// for the usual comment), or the key line alone (56 characters).
std::expected<PublicKey, std::string> read_public_key(std::string_view setting);

// The key of a public-key file's text.
std::expected<PublicKey, std::string> read_public_key_file(std::string_view text);

// The parts of a signature file's text. Checks the form only, nothing cryptographic.
std::expected<Signature, std::string> read_signature(std::string_view text);

// Checks a file that arrives in pieces: give each piece to `update`, in order, then call
// `finish` once.
class SignatureVerifier {
 public:
  // Fails when the signature was not made with `key` (another key id).
  static std::expected<SignatureVerifier, std::string> start(const PublicKey& key,
                                                             const Signature& signature);

  SignatureVerifier(SignatureVerifier&&) noexcept;
  SignatureVerifier& operator=(SignatureVerifier&&) noexcept;
  ~SignatureVerifier();

  // Fails only for a legacy signature over more than kMaxLegacySignedBytes; after a
  // failure, `finish` fails too.
  std::expected<void, std::string> update(std::string_view piece);

  // The trusted comment once the file's signature and the global signature both verify.
  std::expected<std::string, std::string> finish();

 private:
  struct State;
  explicit SignatureVerifier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The same check for a whole file at once.
std::expected<std::string, std::string> verify_signature(const PublicKey& key,
                                                         const Signature& signature,
                                                         std::string_view file);

}  // namespace zelko::update
