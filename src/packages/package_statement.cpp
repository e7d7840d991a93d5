/*
 * Turns the text of a package statement into a structure and back, and checks signatures and
 * digests. ParseStatement takes the text line by line through the small parsers and accepts a
 * single spelling of sizes, digests and file order, the form WriteStatement produces by sorting.
 * VerifySignature works on raw bytes with the keys from ParsePublicKeys and knows nothing of the
 * parsed structure, so parsing and verifying are separate steps for the caller to combine. The
 * hasher stands apart from both: Update calls, then one Finish.
 */
#include "packages/package_statement.h"

#include <sodium/crypto_hash_sha256.h>
#include <sodium/crypto_sign_ed25519.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "library/ascii.h"

namespace PackageManagement {

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool IsPlainText(const std::string& text, size_t max_bytes) {
  if (text.empty() || text.size() > max_bytes) return false;
  for (char c : text) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // count as a control character.
    if (IsControl(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The canonical decimal form: digits only, no leading zero but "0" itself.
bool ParseSize(const std::string& text, uint32_t* size) {
  // Ten digits is the length of 4294967295, which keeps the 64-bit sum far from overflowing.
  // 4294967296 has ten digits too and falls to the range check after the loop.
  if (text.empty() || text.size() > 10) return false;
  if (text.size() > 1 && text[0] == '0') return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return false;
  *size = static_cast<uint32_t>(value);
  return true;
}

// Two digits make one byte, so "0f" gives 0 * 16 + 15 = 15. A bad digit further on returns false
// with the earlier bytes already stored.
bool ParseDigest(const std::string& text, Sha256* digest) {
  if (text.size() != 2 * kSha256Bytes) return false;
  for (size_t i = 0; i < kSha256Bytes; ++i) {
    const char high = text[2 * i];
    const char low = text[2 * i + 1];
    // Lower case only: one statement, one spelling.
    if ((high >= 'A' && high <= 'F') || (low >= 'A' && low <= 'F')) return false;
    const int h = Library::HexDigitValue(high);
    const int l = Library::HexDigitValue(low);
    if (h < 0 || l < 0) return false;
    (*digest)[i] = static_cast<uint8_t>(h * 16 + l);
  }
  return true;
}

std::string Hex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    // The high half goes first, so 0xAF becomes "af", the order ParseDigest reads.
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  return text;
}

bool StartsWith(const std::string& text, const char* prefix) {
  // compare() clips its range to the text, so a text shorter than the prefix is simply unequal.
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

bool IsStatementPathValid(const std::string& path) {
  if (!IsPlainText(path, kMaxPathBytes)) return false;
  if (path.find('\\') != std::string::npos || path.find(':') != std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    // Without a further slash the part is the rest of the path. "fonts/a.ttf" gives "fonts" and
    // "a.ttf"; a leading, doubled or trailing slash leaves an empty part, which is refused.
    const std::string part = path.substr(start, slash == std::string::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

std::string StatementPath(const std::string& package) {
  return std::string(kStatementFolder) + "/" + package + kStatementSuffix;
}

std::string SignaturePath(const std::string& package) {
  return StatementPath(package) + kSignatureSuffix;
}

StatementError ParseStatement(const uint8_t* data, size_t size, PackageStatement* out) {
  if (size > kMaxStatementBytes) return StatementError::kTooLarge;
  out->package.clear();
  out->version.clear();
  out->files.clear();
  const char* text = reinterpret_cast<const char*>(data);
  size_t at = 0;
  int line_number = 0;
  // Lower-case forms of the paths accepted so far. Comparing neighbours wouldn't do: in byte order
  // "B" sorts between "A" and "a", so two paths that differ in case can lie apart.
  std::set<std::string> lowered;
  while (at < size) {
    // The search is bounded by `size`, so the data needs no terminating zero.
    const void* end_pointer = std::memchr(text + at, '\n', size - at);
    if (end_pointer == nullptr) {
      // The error names the line that was cut off: two complete lines and a fragment give
      // kBadVersion, and from the fourth line on it is kUnterminated.
      return line_number == 0   ? StatementError::kBadHeader
             : line_number == 1 ? StatementError::kBadPackage
             : line_number == 2 ? StatementError::kBadVersion
                                : StatementError::kUnterminated;
    }
    const size_t end = static_cast<size_t>(static_cast<const char*>(end_pointer) - text);
    // Built from a length, so a zero byte stays in the line and is refused as a control character
    // in names and paths, as is the CR of a CRLF ending.
    const std::string line(text + at, end - at);
    at = end + 1;
    ++line_number;
    if (line_number == 1) {
      if (line != kStatementHeader) return StatementError::kBadHeader;
    } else if (line_number == 2) {
      if (!StartsWith(line, kStatementPackageKey)) return StatementError::kBadPackage;
      out->package = line.substr(std::strlen(kStatementPackageKey));
      if (!IsPlainText(out->package, kMaxNameBytes) ||
          out->package.find('/') != std::string::npos ||
          out->package.find('\\') != std::string::npos) {
        return StatementError::kBadPackage;
      }
    } else if (line_number == 3) {
      if (!StartsWith(line, kStatementVersionKey)) return StatementError::kBadVersion;
      out->version = line.substr(std::strlen(kStatementVersionKey));
      if (!IsPlainText(out->version, kMaxNameBytes)) return StatementError::kBadVersion;
    } else {
      if (!StartsWith(line, kStatementFileKey)) return StatementError::kBadFileLine;
      const size_t size_start = std::strlen(kStatementFileKey);
      // The fields are split at exactly one blank. A doubled blank after the key makes the size
      // empty, which ends as kBadSize.
      const size_t size_end = line.find(' ', size_start);
      if (size_end == std::string::npos) return StatementError::kBadFileLine;
      const size_t digest_end = line.find(' ', size_end + 1);
      if (digest_end == std::string::npos) return StatementError::kBadFileLine;
      StatementFile file;
      if (!ParseSize(line.substr(size_start, size_end - size_start), &file.size)) {
        return StatementError::kBadSize;
      }
      if (!ParseDigest(line.substr(size_end + 1, digest_end - size_end - 1), &file.sha256)) {
        return StatementError::kBadDigest;
      }
      // Everything after the third blank is the path, so a path may itself hold blanks.
      file.path = line.substr(digest_end + 1);
      if (!IsStatementPathValid(file.path)) return StatementError::kBadPath;
      const std::string lower = Library::LowerAscii(file.path);
      if (lower == Library::LowerAscii(StatementPath(out->package)) ||
          lower == Library::LowerAscii(SignaturePath(out->package))) {
        return StatementError::kBadPath;
      }
      // Strictly less is required, so an exact repeat is reported here as kUnsorted. "A.txt"
      // followed by "a.txt" passes and is caught below as a duplicate.
      if (!out->files.empty() && !(out->files.back().path < file.path)) {
        return StatementError::kUnsorted;
      }
      if (!lowered.insert(lower).second) return StatementError::kDuplicatePath;
      out->files.push_back(std::move(file));
    }
  }
  // Reached when each line was terminated but there may be too few of them; an empty input gives
  // kBadHeader.
  if (line_number < 1) return StatementError::kBadHeader;
  if (line_number < 2) return StatementError::kBadPackage;
  if (line_number < 3) return StatementError::kBadVersion;
  if (out->files.empty()) return StatementError::kNoFiles;
  return StatementError::kNone;
}

std::string WriteStatement(const PackageStatement& statement) {
  // Sorting pointers leaves the caller's order alone and copies no entries. The comparison is the
  // same std::string order that ParseStatement checks.
  std::vector<const StatementFile*> files;
  for (const StatementFile& file : statement.files) files.push_back(&file);
  std::sort(files.begin(), files.end(),
            [](const StatementFile* a, const StatementFile* b) { return a->path < b->path; });
  std::string text = std::string(kStatementHeader) + "\n";
  text += kStatementPackageKey + statement.package + "\n";
  text += kStatementVersionKey + statement.version + "\n";
  for (const StatementFile* file : files) {
    text += kStatementFileKey + std::to_string(file->size) + " " +
            Hex(file->sha256.data(), file->sha256.size()) + " " + file->path + "\n";
  }
  return text;
}

bool ParsePublicKeys(const std::string& text, std::vector<PublicKey>* keys) {
  keys->clear();
  std::vector<PublicKey> found;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find_first_of(",; \t", at);
    const std::string piece = text.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    // Separators may follow one another: a comma and a blank between two keys produce an empty
    // piece, which is skipped.
    if (piece.empty()) continue;
    // The second test refuses a third key. Keys gather in `found` and reach the caller only after
    // the whole text was read, so a bad later piece discards the earlier ones.
    if (piece.size() != 2 * kPublicKeyBytes || found.size() == kMaxPublicKeys) return false;
    PublicKey key{};
    for (size_t i = 0; i < kPublicKeyBytes; ++i) {
      const int h = Library::HexDigitValue(piece[2 * i]);
      const int l = Library::HexDigitValue(piece[2 * i + 1]);
      if (h < 0 || l < 0) return false;
      key[i] = static_cast<uint8_t>(h * 16 + l);
    }
    found.push_back(key);
  }
  *keys = std::move(found);
  return true;
}

std::string PublicKeyText(const PublicKey& key) { return Hex(key.data(), key.size()); }

bool VerifySignature(const uint8_t* data, size_t size, const uint8_t* signature,
                     size_t signature_size, const std::vector<PublicKey>& keys) {
  if (signature_size != kSignatureBytes) return false;
  // No sodium_init: Ed25519 verification and SHA-256 have one portable
  // implementation each and need none of what it sets up (CPU dispatch, the
  // random source), which would link every algorithm of the library.
  static const uint8_t kNothing = 0;  // an empty message still needs a valid pointer
  // One matching key is enough, and the library call reports a match with 0.
  for (const PublicKey& key : keys) {
    if (crypto_sign_ed25519_verify_detached(signature, size == 0 ? &kNothing : data, size,
                                            key.data()) == 0) {
      return true;
    }
  }
  return false;
}

namespace {

crypto_hash_sha256_state* StateOf(unsigned char* storage) {
  return reinterpret_cast<crypto_hash_sha256_state*>(storage);
}

}  // namespace

Sha256Hasher::Sha256Hasher() : ok_(true) {
  // Checked at compile time, so a libsodium whose state outgrows the raw storage stops the build
  // instead of writing past it.
  static_assert(
      sizeof(crypto_hash_sha256_state) == sizeof(state_) && alignof(crypto_hash_sha256_state) <= 8,
      "state_ must hold libsodium's SHA-256 state");
  crypto_hash_sha256_init(StateOf(state_));
}

Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::Update(const void* data, size_t size) {
  if (!ok_ || size == 0) return;
  crypto_hash_sha256_update(StateOf(state_), static_cast<const unsigned char*>(data), size);
}

bool Sha256Hasher::Finish(Sha256* digest) {
  if (!ok_) return false;
  // Cleared before the final step, so a second Finish or a late Update never touches the state
  // that step uses up.
  ok_ = false;
  static_assert(crypto_hash_sha256_BYTES == kSha256Bytes, "a SHA-256 digest is 32 bytes");
  crypto_hash_sha256_final(StateOf(state_), digest->data());
  return true;
}

}  // namespace PackageManagement
