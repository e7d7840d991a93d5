#include "delta/serializer.h"

#include <cstring>

int CSerializer::Serialize(uint8_t* out) { return 0; }

int CSerializer::Deserialize(const uint8_t* in) { return 0; }

int CSerializer::WriteUInt8(uint8_t* out, uint8_t value) {
  if (out != nullptr) out[0] = value;
  return 1;
}

int CSerializer::WriteUInt16(uint8_t* out, uint16_t value) {
  if (out != nullptr) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
  }
  return 2;
}

int CSerializer::WriteUInt32(uint8_t* out, uint32_t value) {
  if (out != nullptr) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  }
  return 4;
}

int CSerializer::WriteBytes(uint8_t* out, const uint8_t* data, uint32_t size) {
  if (out != nullptr && size != 0) std::memcpy(out, data, size);
  return static_cast<int>(size);
}

int CSerializer::ReadUInt8(const uint8_t* in, uint8_t* value) {
  *value = in[0];
  return 1;
}

int CSerializer::ReadUInt16(const uint8_t* in, uint16_t* value) {
  *value = static_cast<uint16_t>(in[0] | (in[1] << 8));
  return 2;
}

int CSerializer::ReadUInt32(const uint8_t* in, uint32_t* value) {
  *value = static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
           (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
  return 4;
}

int CSerializer::ReadBytes(const uint8_t* in, uint8_t* data, uint32_t size) {
  if (size != 0) std::memcpy(data, in, size);
  return static_cast<int>(size);
}
