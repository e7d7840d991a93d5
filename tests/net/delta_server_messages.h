// The package server's messages, written byte by byte for the scripted peers of
// the delta session's tests (not with the product's builders), so a test can
// carry what no builder would make. Layouts in delta/delta_protocol.h.
#pragma once

#include <cstdint>
#include <string>

#include "delta/md4.h"

namespace delta_wire {

inline std::string Le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

inline std::string Digest(const std::string& content) {
  uint32_t words[4];
  Md4::Digest(reinterpret_cast<const uint8_t*>(content.data()), content.size(), words);
  std::string out;
  for (uint32_t word : words) out += Le32(word);
  return out;
}

// `body` behind its length byte.
inline std::string Message(const std::string& body) {
  return std::string(1, static_cast<char>(body.size() + 1)) + body;
}

inline std::string Reply(uint8_t version, uint8_t files, uint32_t size) {
  return Message(std::string("C") + static_cast<char>(version) + static_cast<char>(files) +
                 Le32(size));
}
inline std::string Entry(const std::string& name, const std::string& content = "x") {
  return Message("F" + Digest(content) + name + std::string(1, '\0'));
}
inline std::string EndOfList() { return std::string{'\x03', 'F', '\0'}; }
inline std::string FileStart(uint32_t size) { return Message("S" + Le32(size)); }
inline std::string Data(char sub_type, int32_t block, const std::string& payload) {
  return Message(std::string("B") + sub_type + Le32(static_cast<uint32_t>(block)) + payload);
}
inline std::string Error(uint8_t code) {
  return Message(std::string("E") + static_cast<char>(code));
}

}  // namespace delta_wire
