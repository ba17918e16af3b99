/*
 * Reads minisign public keys and signatures, and checks a file against them with libsodium. The
 * readers cut the text into lines and decode the base64 ones to an exact length, so a wrong count
 * or size ends in an error text. A SignatureVerifier then takes the file piece by piece: start
 * matches key and signature by id, update feeds the pieces in file order, and finish checks first
 * the file and then the trusted comment. The prehashed form needs only a running hash, while the
 * legacy form collects the whole file in memory and is therefore bounded.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace zelko::update {
namespace {

// The space at the end belongs to the prefix; a line without it is refused.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The key line of a public-key file: base64 of "Ed" + key id + key.
constexpr std::size_t kKeyLineLength = 56;
// The base64 of a whole public-key file; a usual one is 152 characters.
constexpr std::size_t kMaxPublicKeySettingLength = 1024;

// sodium_init gives 0 the first time, 1 when the library was already set up and -1 on failure, so
// both 0 and 1 pass. The static runs it once, and a failure is remembered, not tried again.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Exactly N bytes from padded standard base64 spanning the whole text, or nothing.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view text) {
  std::array<std::uint8_t, N> out{};
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first character outside the alphabet and still
  // reports success, so `end` must be compared with the end of the text. Input that decodes to
  // more than N bytes fails in the call, less than N is caught by `length`. For N = 42 the text is
  // 56 characters, for 74 it is 100.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != N)
    return std::nullopt;
  return out;
}

// The lines of a text: each ends with "\n" (or "\r\n"), the last one may end without it.
// None when there are more than `count`.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text, std::size_t count) {
  // The lines are views into `text`, which must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // Tested only while text is left, so with a count of 2 "a\nb\n" passes, but "a\nb\n\n" has a
    // third, empty line and is refused.
    if (lines.size() == count) return std::nullopt;
    const auto newline = text.find('\n');
    auto line = text.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
  }
  return lines;
}

// The 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The mark is "Ed" for both forms of
// signature; which form is used stands in the signature alone.
std::expected<PublicKey, std::string> read_key_line(std::string_view line) {
  const auto bytes = decode_exact<42>(line);
  if (!bytes) return std::unexpected("The update public key's key line is not base64 of 42 bytes");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::unexpected("The update public key is not an Ed25519 minisign key");
  PublicKey key;
  std::copy(bytes->begin() + 2, bytes->begin() + 10, key.key_id.begin());
  std::copy(bytes->begin() + 10, bytes->end(), key.key.begin());
  return key;
}

}  // namespace

// Prints the last byte first, since minisign shows the id as a little-endian number: the bytes 01
// 02 03 04 05 06 07 08 become "0807060504030201".
std::string key_id_text(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += kHex[*it >> 4];
    out += kHex[*it & 0xF];
  }
  return out;
}

// Accepts a bare key line or the base64 of a whole key file, told apart by length. 56 characters
// cannot be a whole file: they decode to at most 42 bytes, and the comment prefix and key line
// alone need more.
std::expected<PublicKey, std::string> read_public_key(std::string_view setting) {
  if (setting.size() == kKeyLineLength) return read_key_line(setting);
  if (setting.size() > kMaxPublicKeySettingLength)
    return std::unexpected("The update public key is too long");
  // Decoded bytes are never more than their base64 characters, so this size is enough; the surplus
  // is cut off once the length is known.
  std::string file(setting.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), setting.data(),
                        setting.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != setting.data() + setting.size())
    return std::unexpected("The update public key is not base64 text");
  file.resize(length);
  return read_public_key_file(file);
}

std::expected<PublicKey, std::string> read_public_key_file(std::string_view text) {
  // Checked here too, because this function can also be called directly with a file's text.
  if (text.size() > kMaxPublicKeySettingLength)
    return std::unexpected("The update public key is too long");
  const auto lines = split_lines(text, 2);
  if (!lines || lines->size() != 2)
    return std::unexpected("The update public key does not have a comment line and a key line");
  if (!(*lines)[0].starts_with(kUntrustedPrefix))
    return std::unexpected(
        "The update public key's first line does not start with \"untrusted comment: \"");
  return read_key_line((*lines)[1]);
}

std::expected<Signature, std::string> read_signature(std::string_view text) {
  if (text.size() > kMaxSignatureFileBytes)
    return std::unexpected("The update signature is larger than 8 KiB");
  const auto lines = split_lines(text, 4);
  if (!lines || lines->size() != 4)
    return std::unexpected("The update signature does not have four lines");
  if (!(*lines)[0].starts_with(kUntrustedPrefix))
    return std::unexpected(
        "The update signature's first line does not start with \"untrusted comment: \"");
  // 2 bytes of algorithm, 8 of key id and 64 of signature.
  const auto bytes = decode_exact<74>((*lines)[1]);
  if (!bytes) return std::unexpected("The update signature's second line is not base64 of 74 bytes");
  Signature signature;
  // The case of the second letter decides what was signed: "Ed" the file itself, "ED" its BLAKE2b
  // hash.
  if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') {
    signature.algorithm = SignatureAlgorithm::Legacy;
  } else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') {
    signature.algorithm = SignatureAlgorithm::Prehashed;
  } else {
    return std::unexpected("The update signature's algorithm is not supported");
  }
  std::copy(bytes->begin() + 2, bytes->begin() + 10, signature.key_id.begin());
  std::copy(bytes->begin() + 10, bytes->end(), signature.signature.begin());
  if (!(*lines)[2].starts_with(kTrustedPrefix))
    return std::unexpected(
        "The update signature's third line does not start with \"trusted comment: \"");
  // Stored without prefix and line ending, because the global signature covers only the text
  // between them.
  signature.trusted_comment = std::string((*lines)[2].substr(kTrustedPrefix.size()));
  const auto global = decode_exact<64>((*lines)[3]);
  if (!global)
    return std::unexpected("The update signature's fourth line is not base64 of 64 bytes");
  signature.global_signature = *global;
  return signature;
}

// SignatureVerifier's constructor, moves and destructor are defined below this type because its
// unique_ptr needs the complete State to delete it.
struct SignatureVerifier::State {
  PublicKey key;
  Signature signature;
  crypto_generichash_state hash{};  // the prehashed form
  std::string file;                 // the legacy form
  // Once set, every later update and finish returns it.
  std::optional<std::string> failure;
};

SignatureVerifier::SignatureVerifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The verifier moved from holds no state; update and finish must not be called on it.
SignatureVerifier::SignatureVerifier(SignatureVerifier&&) noexcept = default;
SignatureVerifier& SignatureVerifier::operator=(SignatureVerifier&&) noexcept = default;
SignatureVerifier::~SignatureVerifier() = default;

std::expected<SignatureVerifier, std::string> SignatureVerifier::start(
    const PublicKey& key, const Signature& signature) {
  if (!sodium_ready()) return std::unexpected("The update signature cannot be checked: no crypto library");
  // The id only tells which key was meant and gives a clearer error; the proof comes in finish.
  if (signature.key_id != key.key_id)
    return std::unexpected("The update signature's key id " + key_id_text(signature.key_id) +
                           " does not match the update key " + key_id_text(key.key_id));
  auto state = std::make_unique<State>();
  state->key = key;
  state->signature = signature;
  // No hash key, and the longest output, 64 bytes; finish must ask for the same length.
  if (signature.algorithm == SignatureAlgorithm::Prehashed)
    crypto_generichash_init(&state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  return SignatureVerifier(std::move(state));
}

std::expected<void, std::string> SignatureVerifier::update(std::string_view piece) {
  auto& s = *state_;
  if (s.failure) return std::unexpected(*s.failure);
  if (s.signature.algorithm == SignatureAlgorithm::Prehashed) {
    crypto_generichash_update(&s.hash, reinterpret_cast<const unsigned char*>(piece.data()),
                              piece.size());
    return {};
  }
  // Written as a subtraction because adding the sizes could overflow. The collected file never
  // exceeds the limit, so the difference cannot wrap.
  if (piece.size() > kMaxLegacySignedBytes - s.file.size()) {
    // Recorded so that finish cannot go on to check a file with a piece left out.
    s.failure = "The update is too large for a legacy signature; it must be signed prehashed";
    s.file.clear();
    s.file.shrink_to_fit();
    return std::unexpected(*s.failure);
  }
  s.file.append(piece);
  return {};
}

std::expected<std::string, std::string> SignatureVerifier::finish() {
  auto& s = *state_;
  if (s.failure) return std::unexpected(*s.failure);
  // One finish per verifier: the hash state is spent.
  s.failure = "The update signature was already checked";

  const auto& sig = s.signature;
  int file_check = -1;
  if (sig.algorithm == SignatureAlgorithm::Prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&s.hash, digest.data(), digest.size());
    file_check = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(),
                                             s.key.key.data());
  } else {
    file_check = crypto_sign_verify_detached(
        sig.signature.data(), reinterpret_cast<const unsigned char*>(s.file.data()), s.file.size(),
        s.key.key.data());
  }
  if (file_check != 0) return std::unexpected("The update signature does not verify");

  // The global signature covers the 64 signature bytes followed by the trusted comment. This ties
  // the comment to this very signature: one copied from another release's signature fails here.
  std::string signed_comment(sig.signature.begin(), sig.signature.end());
  signed_comment += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), s.key.key.data()) != 0)
    return std::unexpected("The update signature's trusted comment does not verify");
  // Reached only after both checks, so a caller never gets a comment that did not verify.
  return sig.trusted_comment;
}

// The same steps for a file already in memory, fed as one piece. A legacy signature copies it into
// the verifier, so the file is then held twice.
std::expected<std::string, std::string> verify_signature(const PublicKey& key,
                                                         const Signature& signature,
                                                         std::string_view file) {
  auto verifier = SignatureVerifier::start(key, signature);
  if (!verifier) return std::unexpected(verifier.error());
  if (auto fed = verifier->update(file); !fed) return std::unexpected(fed.error());
  return verifier->finish();
}

}  // namespace zelko::update
