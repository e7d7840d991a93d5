// The operator's content key: an Ed25519 key pair whose public half is built
// into install.exe (CASINO_CONTENT_PUBLIC_KEYS) and whose private half signs
// what `casino-ops publish --sign-key` publishes: each package's statement
// (packages/package_statement.h) and the CDN's package_list.ini.
//
// Files of `casino-ops keygen --key K`:
//   K       the private key, PKCS#8 PEM, created readable and writable by its
//           owner only (0600); never overwritten
//   K.pub   the public key as the build setting's text: 64 hex digits and LF
#pragma once

#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <string>

#include "packages/package_statement.h"

namespace casino_ops {

class ContentSigner {
 public:
  // Reads an Ed25519 private key (PEM). False and *error when the file cannot
  // be read, is not an Ed25519 key, or can be read by others than its owner.
  bool Load(const std::filesystem::path& key_file, std::string* error);

  // A new key pair (for keygen).
  bool Generate(std::string* error);

  // Writes the private key to key_file (0600, refusing an existing file) and
  // the public key text to key_file + ".pub".
  bool Save(const std::filesystem::path& key_file, std::string* error) const;

  PackageManagement::PublicKey PublicKey() const;
  // The 64-byte Ed25519 signature of `message`; empty on failure.
  std::string Sign(const std::string& message) const;

  bool IsLoaded() const { return static_cast<bool>(key_); }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

}  // namespace casino_ops
