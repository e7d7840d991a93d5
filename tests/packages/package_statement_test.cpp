/*
 * Checks package statements, texts that name a package, a version and its files with sizes and
 * digests, together with the signatures and hashes that back them. The statement tests write,
 * parse and rewrite a text, or parse broken ones and compare the error code. The signature tests
 * take keys from a test signer or from hex text and verify raw message bytes against a list of
 * keys. The last tests compare digests of input fed in pieces with known values. Each test builds
 * its own data; only the constants and the small parse helper are shared.
 */
#include "packages/package_statement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packages/statement_test_support.h"

namespace {

using namespace PackageManagement;
using statement_test::DigestOf;
using statement_test::TestSigner;

// Stands in wherever a well-formed digest is needed: parsing checks only its form, 64 lowercase
// hex digits, since no file contents are at hand.
const std::string kDigestA(64, 'a');
// Stops before the first file line, so by itself it is refused with kNoFiles; cases append their
// file lines to it.
const std::string kHeader = "casino package statement 1\npackage Lobby\nversion 1.0\n";

// Returns only the error unless the caller passes a statement to fill. The length is passed along
// with the bytes, so the text needs no terminating zero.
StatementError Parse(const std::string& text, PackageStatement* out = nullptr) {
  PackageStatement ignored;
  return ParseStatement(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                        out != nullptr ? out : &ignored);
}

// Tests that a written statement reads back to the same package, version and files, sorted.
TEST(PackageStatementTest, WrittenStatementReadsBack) {
  PackageStatement statement;
  statement.package = "Fonts - Latin";
  statement.version = "2.5+r2";
  // The files go in out of order, z before a, because the written text must come out sorted: the
  // parser refuses unsorted lines. 4294967295 is the largest size accepted; one more is refused as
  // kBadSize.
  statement.files.push_back({"z/casino.exe", 4294967295u, DigestOf("x")});
  // Covers a space and non-ASCII UTF-8 bytes in a path, plus a size of 0. A hex escape runs on
  // through any following hex digit, so changing the letter after \xA9 to one of a to f would
  // alter the byte.
  statement.files.push_back({"a b/\xC3\xA9t\xC3\xA9.txt", 0, DigestOf("")});
  const std::string text = WriteStatement(statement);
  PackageStatement read;
  ASSERT_EQ(Parse(text, &read), StatementError::kNone) << text;
  EXPECT_EQ(read.package, "Fonts - Latin");
  EXPECT_EQ(read.version, "2.5+r2");
  ASSERT_EQ(read.files.size(), 2u);
  EXPECT_EQ(read.files[0].path, "a b/\xC3\xA9t\xC3\xA9.txt");
  EXPECT_EQ(read.files[0].size, 0u);
  EXPECT_EQ(read.files[0].sha256, DigestOf(""));
  EXPECT_EQ(read.files[1].path, "z/casino.exe");
  EXPECT_EQ(read.files[1].size, 4294967295u);
  // Writing the parsed statement again must give the same bytes, so a statement has one written
  // form and a signature over its text still fits after a round trip.
  EXPECT_EQ(WriteStatement(read), text);
}

// Tests the reader's refusals, one malformed text per rule.
TEST(PackageStatementTest, MalformedTextsAreRefused) {
  struct Case {
    const char* what;
    std::string text;
    StatementError expected;
  };
  // The trailing space matters: a bare LF after it gives an empty path (kBadPath), while the "no
  // path" case lacks the space and fails earlier as kBadFileLine.
  const std::string line = "file 3 " + kDigestA + " ";
  // Several cases pin down which rule answers. Equal paths count as kUnsorted because the order
  // must strictly rise; "A" (0x41) before "a" (0x61) is in order, so that pair reaches the check
  // for names differing only in case. The package's own statement and signature are refused as
  // listed files in any case of letters. The oversized text is malformed too, yet must report its
  // size.
  const std::vector<Case> cases = {
      {"empty", "", StatementError::kBadHeader},
      {"other header", "casino package statement 2\n", StatementError::kBadHeader},
      {"header without LF", "casino package statement 1", StatementError::kBadHeader},
      {"CR LF", "casino package statement 1\r\n", StatementError::kBadHeader},
      {"no package", "casino package statement 1\n", StatementError::kBadPackage},
      {"empty package", "casino package statement 1\npackage \nversion 1\n",
       StatementError::kBadPackage},
      {"package with slash", "casino package statement 1\npackage a/b\nversion 1\n",
       StatementError::kBadPackage},
      {"no version", "casino package statement 1\npackage Lobby\n", StatementError::kBadVersion},
      {"version with tab", "casino package statement 1\npackage Lobby\nversion 1\t2\n",
       StatementError::kBadVersion},
      {"no files", kHeader, StatementError::kNoFiles},
      {"unterminated", kHeader + line + "a", StatementError::kUnterminated},
      {"other key", kHeader + "File 3 " + kDigestA + " a\n", StatementError::kBadFileLine},
      {"no path", kHeader + "file 3 " + kDigestA + "\n", StatementError::kBadFileLine},
      {"leading zero", kHeader + "file 03 " + kDigestA + " a\n", StatementError::kBadSize},
      {"size too big", kHeader + "file 4294967296 " + kDigestA + " a\n", StatementError::kBadSize},
      {"size sign", kHeader + "file +3 " + kDigestA + " a\n", StatementError::kBadSize},
      {"short digest", kHeader + "file 3 " + std::string(63, 'a') + " a\n",
       StatementError::kBadDigest},
      {"upper digest", kHeader + "file 3 " + std::string(64, 'A') + " a\n",
       StatementError::kBadDigest},
      {"empty path", kHeader + line + "\n", StatementError::kBadPath},
      {"dot dot", kHeader + line + "../casino.exe\n", StatementError::kBadPath},
      {"absolute", kHeader + line + "/casino.exe\n", StatementError::kBadPath},
      {"backslash", kHeader + line + "a\\b\n", StatementError::kBadPath},
      {"drive", kHeader + line + "c:x\n", StatementError::kBadPath},
      {"empty part", kHeader + line + "a//b\n", StatementError::kBadPath},
      {"own statement", kHeader + line + "signed/Lobby.statement\n", StatementError::kBadPath},
      {"own signature", kHeader + line + "SIGNED/lobby.statement.sig\n", StatementError::kBadPath},
      {"unsorted", kHeader + line + "b\n" + line + "a\n", StatementError::kUnsorted},
      {"twice", kHeader + line + "a\n" + line + "a\n", StatementError::kUnsorted},
      {"case twins", kHeader + line + "A\n" + line + "a\n", StatementError::kDuplicatePath},
      {"too large", kHeader + std::string(kMaxStatementBytes, 'x'), StatementError::kTooLarge},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.text), c.expected) << c.what;
  }
  // The same header and line prefix with a plain path parse, so the refusals above come from each
  // case's change and not from the shared pieces.
  EXPECT_EQ(Parse(kHeader + line + "a\n"), StatementError::kNone);
}

// Tests that a signature verifies under its own key, in a pair of keys, and under no other key,
// and that any changed byte of the statement or signature is refused.
TEST(PackageStatementTest, SignatureChecksKeyAndEveryByte) {
  TestSigner signer;
  TestSigner other;
  const std::string text = kHeader + "file 3 " + kDigestA + " casino.exe\n";
  const std::string signature = signer.Sign(text);
  auto verify = [](const std::string& message, const std::string& sig,
                   const std::vector<PublicKey>& keys) {
    return VerifySignature(reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                           reinterpret_cast<const uint8_t*>(sig.data()), sig.size(), keys);
  };
  EXPECT_TRUE(verify(text, signature, {signer.PublicKey()}));
  // One matching key is enough, wherever it stands in the list; here the first key fails and the
  // second fits.
  EXPECT_TRUE(verify(text, signature, {other.PublicKey(), signer.PublicKey()}));
  EXPECT_FALSE(verify(text, signature, {other.PublicKey()})) << "wrong key";
  // An empty key list verifies nothing, so having no key never counts as a pass.
  EXPECT_FALSE(verify(text, signature, {})) << "no key";
  EXPECT_FALSE(verify(text, signature.substr(0, 63), {signer.PublicKey()})) << "short signature";
  EXPECT_FALSE(verify(text, signature + "x", {signer.PublicKey()})) << "long signature";
  for (size_t i = 0; i < text.size(); ++i) {
    std::string tampered = text;
    // Flipping a bit guarantees a different byte, whatever the original was; assigning a fixed
    // character could leave some positions unchanged.
    tampered[i] = static_cast<char>(tampered[i] ^ 1);
    EXPECT_FALSE(verify(tampered, signature, {signer.PublicKey()})) << "statement byte " << i;
  }
  for (size_t i = 0; i < signature.size(); ++i) {
    std::string tampered = signature;
    tampered[i] = static_cast<char>(tampered[i] ^ 0x80);
    EXPECT_FALSE(verify(text, tampered, {signer.PublicKey()})) << "signature byte " << i;
  }
}

// Tests published Ed25519 vectors (RFC 8032, section 7.1, tests 1 and 2) and each with
// one bit of the signature's scalar half changed.
TEST(PackageStatementTest, PublishedVectorsVerify) {
  struct Case {
    const char* key;
    const char* message;
    const char* signature;
  };
  const Case cases[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
       "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e"
       "458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  auto bytes = [](const std::string& hex) {
    std::string out;
    // Comparing i + 1 with the size keeps the empty message at zero rounds, where size() - 1 would
    // wrap around. "72" gives the single byte 0x72.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
  };
  for (const Case& c : cases) {
    std::vector<PublicKey> keys;
    ASSERT_TRUE(ParsePublicKeys(c.key, &keys)) << c.key;
    const std::string message = bytes(c.message);
    std::string signature = bytes(c.signature);
    // Captures by reference, so the second call sees the signature as changed in between.
    auto verify = [&]() {
      return VerifySignature(reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                             reinterpret_cast<const uint8_t*>(signature.data()), signature.size(),
                             keys);
    };
    EXPECT_TRUE(verify()) << c.key;
    // An Ed25519 signature holds an encoded point in bytes 0 to 31 and the scalar in bytes 32 to
    // 63, so index 40 lies in the scalar.
    signature[40] = static_cast<char>(signature[40] ^ 0x04);
    EXPECT_FALSE(verify()) << c.key;
  }
}

// Tests the key setting: none, one or two keys in either case and separator; anything else
// gives no key at all.
TEST(PackageStatementTest, KeySettingTakesOneOrTwoKeys) {
  const std::string a(64, 'a');
  // The uppercase digits at the very end show both case folding and byte order: they must land in
  // the last byte, index 31.
  const std::string b = std::string(62, '0') + "F1";
  struct Case {
    std::string text;
    bool ok;
    size_t count;
  };
  // Blank text succeeds with zero keys, whereas bad text fails with zero keys, so only the return
  // value tells them apart. A third key discards the two good ones before it. The other failures
  // are 63 digits, 65 digits and a digit outside hex.
  const std::vector<Case> cases = {
      {"", true, 0},
      {"  ", true, 0},
      {a, true, 1},
      {a + "," + b, true, 2},
      {" " + a + " ; " + b + " ", true, 2},
      {a + "," + b + "," + a, false, 0},
      {a.substr(1), false, 0},
      {a + "0", false, 0},
      {std::string(63, 'a') + "g", false, 0},
  };
  for (const Case& c : cases) {
    std::vector<PublicKey> keys;
    EXPECT_EQ(ParsePublicKeys(c.text, &keys), c.ok) << c.text;
    EXPECT_EQ(keys.size(), c.count) << c.text;
  }
  std::vector<PublicKey> keys;
  ASSERT_TRUE(ParsePublicKeys(b, &keys));
  EXPECT_EQ(keys[0][31], 0xF1);
  // Keys are written back in lowercase, even when they were read from uppercase.
  EXPECT_EQ(PublicKeyText(keys[0]), std::string(62, '0') + "f1");
}

// Tests the hasher against the published SHA-256 value of "abc", fed in two pieces.
TEST(PackageStatementTest, HasherGivesSha256) {
  Sha256Hasher hasher;
  hasher.Update("a", 1);
  hasher.Update("bc", 2);
  Sha256 digest{};
  ASSERT_TRUE(hasher.Finish(&digest));
  const Sha256 expected = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                           0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                           0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  EXPECT_EQ(digest, expected);
  // Finishing ends the hasher's use: a second call must report failure, so a new digest needs a
  // new hasher.
  EXPECT_FALSE(hasher.Finish(&digest)) << "a spent hasher";
}

// Tests the hasher on no input and on input fed a byte at a time across the 64-byte
// pieces of SHA-256, against the published values.
TEST(PackageStatementTest, HasherGivesSha256OfEmptyAndLongInput) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // The second input is 56 bytes. SHA-256 adds at least one marker byte and an 8-byte length, 65
  // bytes in all, so the padding spills into a second 64-byte block.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    Sha256Hasher hasher;
    // For the empty input this loop never runs, so Finish must also work on a hasher that received
    // no Update.
    for (char byte : c.input) hasher.Update(&byte, 1);
    Sha256 digest{};
    ASSERT_TRUE(hasher.Finish(&digest));
    // PublicKeyText serves here as a plain lowercase hex writer, since a digest is 32 bytes like a
    // key.
    EXPECT_EQ(PublicKeyText(digest), c.digest) << c.input;
  }
}

}  // namespace
