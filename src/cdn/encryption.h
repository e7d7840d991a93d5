// Ciphering of the CDN's protected CRC texts.
//
// Encryption is the abstract interface; BlowfishEncryption is the one cipher
// the system uses: Blowfish (16 rounds) in 64-bit cipher-feedback mode with a
// fixed 5-byte key and a fixed 8-byte initialisation vector. Every call starts
// from the initialisation vector with the keystream position at 0, so each
// buffer is enciphered on its own and the same plain bytes always give the same
// cipher bytes. No state is kept between calls: every call builds the key
// schedule afresh on its own stack, so one object may serve any number of
// threads at once.
#pragma once

#include <cstdint>

class Encryption {
 public:
  virtual ~Encryption() = default;
  // Enciphers length bytes of input into output (the two may be the same
  // buffer). Returns length, or 0 without touching output when length < 1.
  virtual int32_t Encrypt(const uint8_t* input, uint8_t* output, int32_t length) const = 0;
  virtual int32_t EncryptInPlace(uint8_t* buffer, int32_t length) const = 0;
  // Deciphers; results as Encrypt.
  virtual int32_t Decrypt(const uint8_t* input, uint8_t* output, int32_t length) const = 0;
  virtual int32_t DecryptInPlace(uint8_t* buffer, int32_t length) const = 0;
};

class BlowfishEncryption : public Encryption {
 public:
  static constexpr int kKeyLength = 5;
  static constexpr int kIvLength = 8;

  // The build's key and initialisation vector (CASINO_BLOWFISH_KEY and
  // CASINO_BLOWFISH_IV of build_settings.h): the pair the CDN is published with.
  BlowfishEncryption();
  // Another pair, for tests that check published vectors. key must hold
  // key_length bytes (1 to 72), iv kIvLength bytes; both are copied.
  BlowfishEncryption(const uint8_t* key, int key_length, const uint8_t* iv);

  BlowfishEncryption(const BlowfishEncryption&) = delete;
  BlowfishEncryption& operator=(const BlowfishEncryption&) = delete;

  int32_t Encrypt(const uint8_t* input, uint8_t* output, int32_t length) const override;
  int32_t EncryptInPlace(uint8_t* buffer, int32_t length) const override;
  int32_t Decrypt(const uint8_t* input, uint8_t* output, int32_t length) const override;
  int32_t DecryptInPlace(uint8_t* buffer, int32_t length) const override;

 private:
  int32_t Run(const uint8_t* input, uint8_t* output, int32_t length, bool encrypt) const;

  static constexpr int kMaxKeyLength = 72;
  uint8_t key_[kMaxKeyLength];
  int key_length_;
  uint8_t iv_[kIvLength];
};
