// Test helpers for signed packages: a fresh Ed25519 key pair per signer, and a
// staged package folder written with its signed statement.
#pragma once

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "packages/package_statement.h"

namespace statement_test {

namespace fs = std::filesystem;

// Owns one private key for its lifetime. Two signers have different keys, which is how tests get a
// signature that is well formed but made by somebody else.
class TestSigner {
 public:
  TestSigner() : key_(nullptr, &EVP_PKEY_free) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (context && EVP_PKEY_keygen_init(context.get()) == 1 &&
        EVP_PKEY_keygen(context.get(), &key) == 1) {
      // key_ takes ownership of the generated key and frees it with EVP_PKEY_free; the context is
      // only needed for the generation and goes at the end of the constructor.
      key_.reset(key);
    }
  }

  PackageManagement::PublicKey PublicKey() const {
    PackageManagement::PublicKey key{};
    // Goes in as the room in the array and comes back as the number of bytes written.
    size_t length = key.size();
    EVP_PKEY_get_raw_public_key(key_.get(), key.data(), &length);
    return key;
  }

  std::string Sign(const std::string& message) const {
    std::string signature(PackageManagement::kSignatureBytes, '\0');
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    size_t length = signature.size();
    // Ed25519 hashes the message itself, so the digest argument must be null, and the message has
    // to be signed in one EVP_DigestSign call rather than piece by piece.
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(&signature[0]), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return signature;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

inline PackageManagement::Sha256 DigestOf(const std::string& bytes) {
  PackageManagement::Sha256Hasher hasher;
  hasher.Update(bytes.data(), bytes.size());
  PackageManagement::Sha256 digest{};
  hasher.Finish(&digest);
  return digest;
}

// Creates missing parent folders and replaces an existing file. Binary mode keeps "\n" as one byte
// on every platform, so sizes and digests match the string. The temporary stream closes at the end
// of the statement, so the file can be read at once.
inline void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The statement of `package` listing `files` (path '/' -> content).
inline std::string StatementOf(const std::string& package,
                               const std::map<std::string, std::string>& files) {
  PackageManagement::PackageStatement statement;
  statement.package = package;
  statement.version = "1.0";
  // A std::map is walked in key order, so the same files give the same order of entries, and
  // StatementOf can be called again to get the signed text back.
  for (const auto& [path, bytes] : files) {
    statement.files.push_back({path, static_cast<uint32_t>(bytes.size()), DigestOf(bytes)});
  }
  return PackageManagement::WriteStatement(statement);
}

// Writes `files` into `folder` with the statement of `package` and its signature.
inline void WriteSignedPackage(const fs::path& folder, const std::string& package,
                               const std::map<std::string, std::string>& files,
                               const TestSigner& signer) {
  for (const auto& [path, bytes] : files) WriteFile(folder / fs::u8path(path), bytes);
  // The same string is written and signed; any difference between the two would break the
  // signature. The statement and its signature are not listed among the files.
  const std::string statement = StatementOf(package, files);
  WriteFile(folder / fs::u8path(PackageManagement::StatementPath(package)), statement);
  WriteFile(folder / fs::u8path(PackageManagement::SignaturePath(package)), signer.Sign(statement));
}

}  // namespace statement_test
