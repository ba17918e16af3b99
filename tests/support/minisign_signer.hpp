#pragma once
// Minisign keys and signatures made in a test with libsodium, in the formats minisign
// writes, so a test signs exactly what it needs (any file, any trusted comment).
#include <sodium.h>

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelko::testing {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

class MinisignKey {
 public:
  MinisignKey() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    crypto_sign_keypair(public_.data(), secret_.data());
    randombytes_buf(id_.data(), id_.size());
  }

  // The build setting's form: the base64 of the whole public-key file.
  std::string setting() const {
    return base64("untrusted comment: minisign public key\n" +
                  base64("Ed" + bytes(id_) + bytes(public_)) + "\n");
  }

  // The .minisig text of `file`, prehashed as minisign signs by default.
  std::string sign(std::string_view file, std::string_view trusted_comment) const {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(file.data()), file.size(), nullptr, 0);
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secret_.data());
    const std::string signed_comment = bytes(signature) + std::string(trusted_comment);
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(signed_comment.data()),
                         signed_comment.size(), secret_.data());
    return "untrusted comment: signature from minisign secret key\n" +
           base64("ED" + bytes(id_) + bytes(signature)) + "\ntrusted comment: " +
           std::string(trusted_comment) + "\n" + base64(bytes(global)) + "\n";
  }

 private:
  template <std::size_t N>
  static std::string bytes(const std::array<unsigned char, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), a.size());
  }
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
  std::array<unsigned char, 8> id_{};
};

}  // namespace zelko::testing
