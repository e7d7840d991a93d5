#include "cdn/encryption.h"

// BF_set_key and BF_cfb64_encrypt are the low-level calls OpenSSL 3 marks as
// deprecated; they are exactly the cipher the CDN texts need.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <cstring>

#include "build_settings.h"

static_assert(sizeof(CASINO_BLOWFISH_KEY) - 1 == BlowfishEncryption::kKeyLength,
              "CASINO_BLOWFISH_KEY must be 5 characters");
static_assert(sizeof(CASINO_BLOWFISH_IV) - 1 == BlowfishEncryption::kIvLength,
              "CASINO_BLOWFISH_IV must be 8 characters");

BlowfishEncryption::BlowfishEncryption()
    : BlowfishEncryption(reinterpret_cast<const uint8_t*>(CASINO_BLOWFISH_KEY), kKeyLength,
                         reinterpret_cast<const uint8_t*>(CASINO_BLOWFISH_IV)) {}

BlowfishEncryption::BlowfishEncryption(const uint8_t* key, int key_length, const uint8_t* iv) {
  if (key_length < 1) key_length = 1;
  if (key_length > kMaxKeyLength) key_length = kMaxKeyLength;
  std::memset(key_, 0, sizeof(key_));
  std::memcpy(key_, key, static_cast<size_t>(key_length));
  key_length_ = key_length;
  std::memcpy(iv_, iv, kIvLength);
}

int32_t BlowfishEncryption::Run(const uint8_t* input, uint8_t* output, int32_t length,
                                bool encrypt) const {
  if (length < 1) return 0;
  // The schedule lives on this frame so that concurrent calls share nothing;
  // the IV copy and position 0 make each call start the feedback afresh.
  BF_KEY schedule;
  BF_set_key(&schedule, key_length_, key_);
  unsigned char iv[kIvLength];
  std::memcpy(iv, iv_, kIvLength);
  int position = 0;
  BF_cfb64_encrypt(input, output, length, &schedule, iv, &position,
                   encrypt ? BF_ENCRYPT : BF_DECRYPT);
  return length;
}

int32_t BlowfishEncryption::Encrypt(const uint8_t* input, uint8_t* output, int32_t length) const {
  return Run(input, output, length, true);
}

int32_t BlowfishEncryption::EncryptInPlace(uint8_t* buffer, int32_t length) const {
  return Run(buffer, buffer, length, true);
}

int32_t BlowfishEncryption::Decrypt(const uint8_t* input, uint8_t* output, int32_t length) const {
  return Run(input, output, length, false);
}

int32_t BlowfishEncryption::DecryptInPlace(uint8_t* buffer, int32_t length) const {
  return Run(buffer, buffer, length, false);
}
