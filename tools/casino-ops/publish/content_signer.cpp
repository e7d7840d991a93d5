/*
 * Holds one Ed25519 key and turns it into key files, a public key and signatures. Load or Generate
 * puts the key into key_; Save, PublicKey and Sign only read it, so one of the first two has to
 * succeed before the others are useful. Failures come back as false with a reason in *error,
 * except in Sign, which answers with an empty string.
 */
#include "content_signer.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace casino_ops {

namespace {

namespace fs = std::filesystem;

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

}  // namespace

bool ContentSigner::Load(const fs::path& key_file, std::string* error) {
  struct stat info {};
  if (::stat(key_file.c_str(), &info) != 0) {
    *error = "cannot read the signing key " + key_file.string();
    return false;
  }
  // A signing key others can read is no longer the operator's alone.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    *error = "the signing key " + key_file.string() +
             " can be read by others than its owner; chmod 600 it (and consider it exposed)";
    return false;
  }
  Bio bio(BIO_new_file(key_file.c_str(), "rb"), &BIO_free);
  if (!bio) {
    *error = "cannot read the signing key " + key_file.string();
    return false;
  }
  key_.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  // Keys of other kinds, such as RSA, parse as PEM too, so the type is tested as well. The reset
  // leaves IsLoaded false after such a file.
  if (!key_ || EVP_PKEY_id(key_.get()) != EVP_PKEY_ED25519) {
    key_.reset();
    *error = key_file.string() + " is not an Ed25519 private key (make one with casino-ops keygen)";
    return false;
  }
  return true;
}

bool ContentSigner::Generate(std::string* error) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  // EVP_PKEY_keygen hands back a raw pointer that the caller must free. key_ takes it over only
  // after success, so a failure leaves an earlier key in place.
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_keygen(context.get(), &key) != 1) {
    *error = "libcrypto could not make an Ed25519 key";
    return false;
  }
  key_.reset(key);
  return true;
}

bool ContentSigner::Save(const fs::path& key_file, std::string* error) const {
  const fs::path public_file = key_file.string() + ".pub";
  std::error_code ignored;
  if (fs::exists(key_file, ignored) || fs::exists(public_file, ignored)) {
    *error = key_file.string() + " or its .pub exists already; keygen never overwrites a key";
    return false;
  }
  // Created 0600 from the start: the key is never readable by others, not even
  // for a moment.
  const int descriptor = ::open(key_file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (descriptor < 0) {
    *error = "cannot create " + key_file.string();
    return false;
  }
  // Once fdopen succeeds, the FILE owns the descriptor and fclose closes it; only on failure must
  // it be closed by hand.
  FILE* file = ::fdopen(descriptor, "wb");
  if (file == nullptr) {
    ::close(descriptor);
    *error = "cannot write " + key_file.string();
    return false;
  }
  const bool written =
      PEM_write_PrivateKey(file, key_.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose stands first so that it runs even when the PEM write failed. It also flushes the
  // buffer, so a full disk may show only here.
  if (std::fclose(file) != 0 || !written) {
    *error = "cannot write " + key_file.string();
    return false;
  }
  std::ofstream out(public_file, std::ios::binary);
  out << PackageManagement::PublicKeyText(PublicKey()) << "\n";
  if (!out) {
    *error = "cannot write " + public_file.string();
    return false;
  }
  return true;
}

PackageManagement::PublicKey ContentSigner::PublicKey() const {
  PackageManagement::PublicKey key{};
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  size_t length = key.size();
  if (key_) EVP_PKEY_get_raw_public_key(key_.get(), key.data(), &length);
  return key;
}

std::string ContentSigner::Sign(const std::string& message) const {
  std::string signature(PackageManagement::kSignatureBytes, '\0');
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  size_t length = signature.size();
  // Ed25519 does its own hashing, so the digest argument is null and the message is signed in one
  // call, not in updates. The tests run left to right, so a missing key or context never reaches
  // the signing calls.
  if (!key_ || !context ||
      EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(&signature[0]), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != PackageManagement::kSignatureBytes) {
    return std::string();
  }
  return signature;
}

}  // namespace casino_ops
