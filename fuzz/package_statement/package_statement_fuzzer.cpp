// Fuzzes the signed package statement reader with arbitrary text: reading stays
// within the bytes, and whatever it accepts is written back to the same bytes
// (one statement, one spelling) and follows the path rules; the key-setting
// reader and the signature check take the same bytes without harm.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "packages/package_statement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace PackageManagement;
  PackageStatement statement;
  if (ParseStatement(data, size, &statement) == StatementError::kNone) {
    if (WriteStatement(statement) != std::string(reinterpret_cast<const char*>(data), size)) {
      __builtin_trap();
    }
    if (statement.files.empty()) __builtin_trap();
    for (const StatementFile& file : statement.files) {
      if (!IsStatementPathValid(file.path)) __builtin_trap();
    }
  }
  std::vector<PublicKey> keys;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (ParsePublicKeys(text, &keys) && keys.size() > kMaxPublicKeys) __builtin_trap();
  if (size >= kSignatureBytes + kPublicKeyBytes) {
    PublicKey key{};
    for (size_t i = 0; i < kPublicKeyBytes; ++i) key[i] = data[i];
    VerifySignature(data + kPublicKeyBytes + kSignatureBytes,
                    size - kPublicKeyBytes - kSignatureBytes, data + kPublicKeyBytes,
                    kSignatureBytes, {key});
  }
  return 0;
}
