// The signed package statement: what the operator vouches a package holds, and
// the Ed25519 signature over it. Platform-free; libsodium does the cryptography.
//
// A package carries its statement as two ordinary files of its own, so every
// road (CDN, package server, CD) delivers them unchanged with the package:
//
//   signed/<P>.statement       the statement text below
//   signed/<P>.statement.sig   64 bytes: the Ed25519 signature (RFC 8032, pure
//                              Ed25519, no pre-hash) over every byte of the
//                              statement file
//
// The statement text (UTF-8, every line ended by one LF, no CR, nothing after
// the last LF):
//
//   casino package statement 1            line 1: kStatementHeader
//   package <name>                        line 2: the package name, 1..255 bytes
//   version <version>                     line 3: the package version, 1..255 bytes
//   file <size> <sha256> <path>           one line per file, at least one:
//                                           size   decimal, no leading zero, <= 4294967295
//                                           sha256 64 lower-case hex digits
//                                           path   1..259 bytes, the file's path inside
//                                                  the package, '/' between folders
//
// Names, versions and paths hold no control characters (bytes below 0x20 and
// 0x7F). A path has no empty, "." or ".." component, no '\' and no ':', does
// not start with '/', and is not one of the package's two statement files.
// File lines are in strictly ascending byte order of their paths, and no two
// paths are equal when ASCII letter case is ignored (Windows would make them
// one file). The whole file is at most kMaxStatementBytes.
//
// A statement covers every file of its package except its own two files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PackageManagement {

inline constexpr char kStatementHeader[] = "casino package statement 1";
inline constexpr char kStatementPackageKey[] = "package ";
inline constexpr char kStatementVersionKey[] = "version ";
inline constexpr char kStatementFileKey[] = "file ";
inline constexpr char kStatementFolder[] = "signed";
inline constexpr char kStatementSuffix[] = ".statement";
inline constexpr char kSignatureSuffix[] = ".sig";  // appended to the statement's name
inline constexpr size_t kMaxStatementBytes = 16u << 20;
inline constexpr size_t kMaxNameBytes = 255;
inline constexpr size_t kMaxPathBytes = 259;
inline constexpr size_t kSha256Bytes = 32;
inline constexpr size_t kPublicKeyBytes = 32;
inline constexpr size_t kSignatureBytes = 64;
// An installer trusts at most this many public keys (the current one and the
// next, while a key is being rotated).
inline constexpr size_t kMaxPublicKeys = 2;

using Sha256 = std::array<uint8_t, kSha256Bytes>;
using PublicKey = std::array<uint8_t, kPublicKeyBytes>;

struct StatementFile {
  std::string path;  // '/' between folders
  uint32_t size = 0;
  Sha256 sha256{};
};

struct PackageStatement {
  std::string package;
  std::string version;
  std::vector<StatementFile> files;  // ascending by path
};

// What is wrong with a statement text (append-only numbers).
enum class StatementError : int {
  kNone = 0,
  kTooLarge = 1,        // more than kMaxStatementBytes
  kBadHeader = 2,       // line 1 is not kStatementHeader
  kBadPackage = 3,      // line 2 missing or not a valid package line
  kBadVersion = 4,      // line 3 missing or not a valid version line
  kBadFileLine = 5,     // a later line is not "file <size> <sha256> <path>"
  kBadSize = 6,         // a size that is not a canonical 32-bit decimal
  kBadDigest = 7,       // a digest that is not 64 lower-case hex digits
  kBadPath = 8,         // a path the rules above refuse
  kUnsorted = 9,        // paths not in strictly ascending order
  kDuplicatePath = 10,  // two paths equal without regard to ASCII case
  kNoFiles = 11,        // no file line
  kUnterminated = 12,   // the text does not end with a LF
};

// Reads a statement text. On kNone *out holds it; otherwise *out is unspecified.
// Reads only the `size` bytes at `data`.
StatementError ParseStatement(const uint8_t* data, size_t size, PackageStatement* out);

// The statement text of `statement`; its files are written sorted by path. The
// caller keeps to the rules above (ParseStatement of the result gives kNone).
std::string WriteStatement(const PackageStatement& statement);

// The relative paths of a package's statement and signature ('/' separated).
std::string StatementPath(const std::string& package);
std::string SignaturePath(const std::string& package);

// Whether `path` is acceptable as a statement path (the rules above).
bool IsStatementPathValid(const std::string& path);

// The public keys of the installer's key setting: one or two keys of 64 hex
// digits each (either case), separated by commas, semicolons or blanks. An
// empty or blank text is no key (true, nothing added). False, with *keys
// empty, for anything else: a malformed setting must never verify anything.
bool ParsePublicKeys(const std::string& text, std::vector<PublicKey>* keys);

// A public key as the setting's text (64 lower-case hex digits).
std::string PublicKeyText(const PublicKey& key);

// True when `signature` (exactly kSignatureBytes) is a valid Ed25519 signature
// of the `size` bytes at `data` by one of `keys`. False for no keys.
bool VerifySignature(const uint8_t* data, size_t size, const uint8_t* signature,
                     size_t signature_size, const std::vector<PublicKey>& keys);

// SHA-256, fed in pieces (libsodium). Update after Finish is ignored.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void Update(const void* data, size_t size);
  // The digest of everything fed; the hasher is spent afterwards. False when
  // the hasher was already spent.
  bool Finish(Sha256* digest);

 private:
  // libsodium's crypto_hash_sha256_state (checked in the .cpp), kept here so
  // that the header needs no library header and a hasher needs no allocation.
  alignas(8) unsigned char state_[104];
  bool ok_;
};

}  // namespace PackageManagement
