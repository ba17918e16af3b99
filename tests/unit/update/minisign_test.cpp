/*
 * Takes minisign texts through the steps of an update check: read_public_key, read_signature, then
 * verify_signature over a whole file or SignatureVerifier over pieces. Good inputs come mainly
 * from fixture files, and the helpers change one spot in them so that a case fails for a known
 * reason. Texts that must fail while being read are kept apart from those that must read well and
 * fail only when verified. Both signature forms, prehashed and legacy, are tried; the legacy one
 * also has a limit on the signed size.
 */
#include "update/minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <string>

#include "config/settings.hpp"
#include "support/error_of.hpp"
#include "support/minisign_signer.hpp"
#include "util/read_file.hpp"

namespace zelko::update {
namespace {

using testing::base64;

// Made with minisign: a key pair without a password (test.pub; the secret key was not kept),
// release.txt signed prehashed (the default) and legacy (-l), and once with another key, each
// with the trusted comment a release is signed with (-t "zelko-desktop 0.2.17 linux-x86_64").
std::string fixture(std::string_view name) {
  auto text = read_whole_file(std::filesystem::path(ZELKO_UPDATE_FIXTURES) / name, 64 * 1024);
  // An unreadable fixture is reported here and the test goes on with an empty text, so later
  // failures in the same test may only follow from this one.
  EXPECT_TRUE(text) << testing::error_of(text);
  return text.value_or("");
}

// `text` with the character at `column` of line `line` (both from 0) replaced by `c`, or by
// another base64 character when `c` is 0.
std::string with_char(std::string text, std::size_t line, std::size_t column, char c = 0) {
  std::size_t at = 0;
  // Moves `at` to the start of the wanted line. The text must have at least `line` newlines, since
  // npos + 1 wraps round to 0; the column is not checked either.
  for (std::size_t i = 0; i < line; ++i) at = text.find('\n', at) + 1;
  char& target = text[at + column];
  // With no `c` given, 'A' becomes 'B' and everything else becomes 'A', so the character changes
  // but is still base64. The change then has to be caught by verification, not by decoding.
  target = c != 0 ? c : target == 'A' ? 'B' : 'A';
  return text;
}

// `text` with its one `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // A second match would make it unclear which part was changed. When there is no match at all, at
  // + 1 wraps to 0 and this search finds nothing either, so only the check above fails.
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

std::string crlf(std::string_view text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

std::string without_last_line(std::string text) {
  // Drops the final newline so that rfind finds the one before it: "a\nb\n" gives "a\n". The text
  // must not be empty, as pop_back needs a character.
  text.pop_back();
  return text.substr(0, text.rfind('\n') + 1);
}

constexpr char kTestKeyId[] = "08398A41FD785BB4";
constexpr char kTestKeyLine[] = "RWS0W3j9QYo5CDKargtYVfTsFT2Oh7l1KG0mAuuzCZMQk7y6NKhLrTK/";

TEST(UpdatePublicKey, ReadsTheSettingForms) {
  const std::string file = fixture("test.pub");
  // The setting may be base64 of the whole key file or the key line on its own. The last row reads
  // the key the build is configured with, so replacing that setting means changing the expected id
  // here.
  const struct {
    const char* name;
    std::string setting;
    std::string key_id;
  } cases[] = {
      {"BuildSettingForm", base64(file), kTestKeyId},
      {"KeyLineAlone", kTestKeyLine, kTestKeyId},
      {"FileWithoutFinalNewline", base64(file.substr(0, file.size() - 1)), kTestKeyId},
      {"TheBuildsOwnKey", std::string(settings::kUpdatePublicKey), "B08DFB54744CF552"},
  };
  for (const auto& c : cases) {
    const auto key = read_public_key(c.setting);
    ASSERT_TRUE(key) << c.name << ": " << testing::error_of(key);
    EXPECT_EQ(key_id_text(key->key_id), c.key_id) << c.name;
  }
  // 152 characters are 38 groups of four, which stand for a file of 112 to 114 bytes.
  EXPECT_EQ(base64(file).size(), 152u) << "the size the build setting documents";
  // Matching ids do not prove matching key bytes, so those are compared too. The loop above has
  // already asserted that both inputs can be read.
  EXPECT_EQ(read_public_key(base64(file))->key, read_public_key(kTestKeyLine)->key);
}

TEST(UpdatePublicKey, RefusesMalformedKeys) {
  const std::string file = fixture("test.pub");
  const std::string line(kTestKeyLine);
  const struct {
    const char* name;
    // The 52 characters in KeyLineTruncated are sound base64 for 39 bytes, so that row tests the
    // length and the '*' rows test the decoding. Unpadded drops the last character, which leaves a
    // length that is not a multiple of four.
    std::string setting;
    const char* error;
  } cases[] = {
      {"NotBase64", "*" + base64(file).substr(1), "The update public key is not base64 text"},
      {"Unpadded", base64(file + "ab").substr(0, base64(file + "ab").size() - 1),
       "The update public key is not base64 text"},
      {"Empty", "", "The update public key does not have a comment line and a key line"},
      {"KeyLineOnlyInAFile", base64(line + "\n"),
       "The update public key does not have a comment line and a key line"},
      {"ThirdLine", base64(file + "x\n"),
       "The update public key does not have a comment line and a key line"},
      {"NoCommentPrefix", base64("comment: k\n" + line + "\n"),
       "The update public key's first line does not start with \"untrusted comment: \""},
      {"KeyLineTruncated", base64("untrusted comment: k\n" + line.substr(0, 52) + "\n"),
       "The update public key's key line is not base64 of 42 bytes"},
      {"KeyLineAloneBadBase64", "*" + line.substr(1),
       "The update public key's key line is not base64 of 42 bytes"},
      {"OtherAlgorithm", "RV" + line.substr(2), "The update public key is not an Ed25519 minisign key"},
      {"TooLong", std::string(1025, 'A'), "The update public key is too long"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(testing::error_of(read_public_key(c.setting)), c.error) << c.name;
}

// One verification attempt. `verifies` is kept beside `result` because success and failure both
// yield a string, and the text alone would not say which it was.
struct VerifyCase {
  const char* name;
  std::string signature;
  std::string file;
  std::string result;  // the trusted comment, or the error
  bool verifies;
};

TEST(UpdateSignature, VerifiesOnlyTheUntouchedRelease) {
  const auto key = read_public_key(base64(fixture("test.pub")));
  ASSERT_TRUE(key);
  const std::string file = fixture("release.txt");
  const std::string prehashed = fixture("release.txt.minisig");
  const std::string legacy = fixture("release.txt.legacy.minisig");
  std::string flipped_file = file;
  flipped_file[3] ^= 0x01;
  // Two signatures are involved: one for the file, and a global one over that signature and the
  // trusted comment. SignatureFlipped breaks both, and the expected text shows that the file's is
  // reported first. CrlfLines expects the trusted comment without a carriage return, which was not
  // part of what was signed.
  const VerifyCase cases[] = {
      {"Prehashed", prehashed, file, "zelko-desktop 0.2.17 linux-x86_64", true},
      {"Legacy", legacy, file, "zelko-desktop 0.2.17 linux-x86_64", true},
      {"CrlfLines", crlf(prehashed), file, "zelko-desktop 0.2.17 linux-x86_64", true},
      {"PrehashedFileFlipped", prehashed, flipped_file, "The update signature does not verify", false},
      {"LegacyFileFlipped", legacy, flipped_file, "The update signature does not verify", false},
      {"FileLonger", prehashed, file + "x", "The update signature does not verify", false},
      {"SignatureFlipped", with_char(prehashed, 1, 40), file, "The update signature does not verify", false},
      {"LegacySignatureFlipped", with_char(legacy, 1, 80), file, "The update signature does not verify", false},
      // "ED" turned into "Ed": the prehashed signature read as one over the file itself.
      {"PrehashedReadAsLegacy", with_char(prehashed, 1, 1, 'W'), file,
       "The update signature does not verify", false},
      {"TrustedCommentChanged", replaced(prehashed, "0.2.17 linux", "0.2.18 linux"), file,
       "The update signature's trusted comment does not verify", false},
      {"TrustedCommentLonger", replaced(prehashed, "x86_64\n", "x86_64 \n"), file,
       "The update signature's trusted comment does not verify", false},
      {"GlobalSignatureFlipped", with_char(prehashed, 3, 5), file,
       "The update signature's trusted comment does not verify", false},
      {"AnotherKey", fixture("release.txt.other-key.minisig"), file,
       "The update signature's key id F9AEC697FB0C76F2 does not match the update key 08398A41FD785BB4", false},
  };
  for (const auto& c : cases) {
    const auto signature = read_signature(c.signature);
    // Each changed text must still read as a signature file; a row that stops here belongs in the
    // test of malformed files below.
    ASSERT_TRUE(signature) << c.name << ": " << testing::error_of(signature);
    const auto verified = verify_signature(*key, *signature, c.file);
    EXPECT_EQ(verified.has_value(), c.verifies) << c.name;
    EXPECT_EQ(verified ? *verified : verified.error(), c.result) << c.name;
  }
}

TEST(UpdateSignature, RefusesMalformedSignatureFiles) {
  const std::string good = fixture("release.txt.minisig");
  // Start of the second line. TruncatedSignatureLine keeps 50 characters from here and goes on at
  // the newline that ends the line, so there are still four lines.
  const std::size_t second = good.find('\n') + 1;
  const struct {
    const char* name;
    // TruncatedGlobalSignature drops the newline and four of the 88 base64 characters; the 84 left
    // decode to 63 bytes, not 64. TooLarge adds cap + 1 - good.size() spaces to the trusted
    // comment: for a good file of 300 bytes, 8192 + 1 - 300 = 7893, making 8193 in all.
    std::string text;
    const char* error;
  } cases[] = {
      {"Empty", "", "The update signature does not have four lines"},
      {"LastLineMissing", without_last_line(good), "The update signature does not have four lines"},
      {"FifthLine", good + "\n", "The update signature does not have four lines"},
      {"TruncatedGlobalSignature", good.substr(0, good.size() - 5),
       "The update signature's fourth line is not base64 of 64 bytes"},
      {"TruncatedSignatureLine", good.substr(0, second + 50) + good.substr(good.find('\n', second)),
       "The update signature's second line is not base64 of 74 bytes"},
      {"BadBase64", with_char(good, 1, 20, '*'), "The update signature's second line is not base64 of 74 bytes"},
      {"SpaceInBase64", with_char(good, 3, 10, ' '), "The update signature's fourth line is not base64 of 64 bytes"},
      {"TextAfterBase64", replaced(good, "==\n", "==x\n"), "The update signature's fourth line is not base64 of 64 bytes"},
      {"OtherAlgorithm", with_char(good, 1, 1, 'V'), "The update signature's algorithm is not supported"},
      {"NoUntrustedPrefix", with_char(good, 0, 0, 'U'),
       "The update signature's first line does not start with \"untrusted comment: \""},
      {"NoTrustedPrefix", with_char(good, 2, 15, ';'),
       "The update signature's third line does not start with \"trusted comment: \""},
      {"TooLarge", replaced(good, "x86_64\n", "x86_64" + std::string(kMaxSignatureFileBytes + 1 - good.size(), ' ') + "\n"),
       "The update signature is larger than 8 KiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(testing::error_of(read_signature(c.text)), c.error) << c.name;
  EXPECT_TRUE(read_signature(good.substr(0, good.size() - 1))) << "no newline after the last line";
  // One space fewer than in TooLarge. Only reading is tested, as the longer comment would not
  // verify.
  EXPECT_TRUE(read_signature(replaced(good, "x86_64\n", "x86_64" + std::string(kMaxSignatureFileBytes - good.size(), ' ') + "\n")))
      << "a file of exactly the cap";
}

TEST(UpdateSignature, ChecksAFileGivenInPieces) {
  const auto key = read_public_key(kTestKeyLine);
  const std::string file = fixture("release.txt");
  for (const char* name : {"release.txt.minisig", "release.txt.legacy.minisig"}) {
    const auto signature = read_signature(fixture(name));
    auto verifier = SignatureVerifier::start(*key, *signature);
    ASSERT_TRUE(verifier) << name;
    for (const char c : file) ASSERT_TRUE(verifier->update(std::string_view(&c, 1))) << name;
    // An empty piece is accepted and must not change what finish returns.
    EXPECT_TRUE(verifier->update(""));
    EXPECT_TRUE(verifier->finish()) << name;
    // finish works once: even after a success, a second call is an error.
    EXPECT_EQ(testing::error_of(verifier->finish()), "The update signature was already checked");
  }
}

TEST(UpdateSignature, LegacyFormOnlyUpToItsCap) {
  const auto key = read_public_key(kTestKeyLine);
  const auto signature = read_signature(fixture("release.txt.legacy.minisig"));
  auto verifier = SignatureVerifier::start(*key, *signature);
  ASSERT_TRUE(verifier);
  EXPECT_TRUE(verifier->update(std::string(kMaxLegacySignedBytes, 'x'))) << "exactly the cap";
  const char* const error = "The update is too large for a legacy signature; it must be signed prehashed";
  // The limit counts the bytes of all calls together, as this one brings a single byte. The
  // refusal also stays: finish gives the same text instead of saying that the signature does not
  // verify.
  EXPECT_EQ(testing::error_of(verifier->update("x")), error);
  EXPECT_EQ(testing::error_of(verifier->finish()), error);
}

}  // namespace
}  // namespace zelko::update
