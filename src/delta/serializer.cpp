/*
 * Moves integers and raw bytes between memory and a message buffer, each call returning its size
 * so that callers can advance their offset.
 */
#include "delta/serializer.h"

#include <cstring>

int CSerializer::Serialize(uint8_t* out) { return 0; }

int CSerializer::Deserialize(const uint8_t* in) { return 0; }

int CSerializer::WriteUInt32(uint8_t* out, uint32_t value) {
  if (out != nullptr) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  }
  return 4;
}

int CSerializer::WriteBytes(uint8_t* out, const uint8_t* data, uint32_t size) {
  // The size test also covers an empty source whose pointer is null, which memcpy must not be
  // given.
  if (out != nullptr && size != 0) std::memcpy(out, data, size);
  return static_cast<int>(size);
}

int CSerializer::ReadUInt32(const uint8_t* in, uint32_t* value) {
  *value = static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
           (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
  // Always 4, as the caller guarantees the bytes.
  return 4;
}

int CSerializer::ReadBytes(const uint8_t* in, uint8_t* data, uint32_t size) {
  if (size != 0) std::memcpy(data, in, size);
  return static_cast<int>(size);
}
