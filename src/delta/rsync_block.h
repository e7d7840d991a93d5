// CGrowingBuffer and CRSyncBlock: a literal run with an optional block reference, the
// record a delta producer can describe one step of a file with.
//
// CRSyncBlock wire form (little-endian):
//   uint32 name unit count c, c UTF-16LE units   (the name String)
//   uint32 data length n, n literal bytes
//   int32  block index, -1 for none
#ifndef DELTA_RSYNC_BLOCK_H_
#define DELTA_RSYNC_BLOCK_H_

#include <cstddef>
#include <cstdint>

#include "delta/serializer.h"
#include "library/string.h"

// A byte buffer whose capacity grows by a fixed step when a byte is appended to a full
// buffer. Allocation failures leave it unchanged and are reported as false.
class CGrowingBuffer {
 public:
  explicit CGrowingBuffer(uint32_t step) : step_(step == 0 ? 1 : step) {}
  CGrowingBuffer(const CGrowingBuffer&) = delete;
  CGrowingBuffer& operator=(const CGrowingBuffer&) = delete;
  virtual ~CGrowingBuffer() { delete[] data_; }

  bool AppendByte(uint8_t byte);
  bool AppendBytes(const uint8_t* bytes, uint32_t count);
  void Clear() { used_ = 0; }

  const uint8_t* Data() const { return data_; }
  uint32_t Used() const { return used_; }
  uint32_t Capacity() const { return capacity_; }

 private:
  bool Grow(uint32_t needed);

  uint32_t used_ = 0;
  uint32_t capacity_ = 0;
  uint32_t step_;
  uint8_t* data_ = nullptr;
};

class CRSyncBlock : public CSerializer, public CGrowingBuffer {
 public:
  static constexpr uint32_t kGrowthStep = 128;

  CRSyncBlock() : CGrowingBuffer(kGrowthStep) {}

  Library::String& Name() { return name_; }
  int32_t BlockIndex() const { return block_index_; }
  void SetBlockIndex(int32_t index) { block_index_ = index; }

  int Serialize(uint8_t* out) override;
  // Trusts the caller to hold the whole form; DeserializeBounded checks each length
  // against `available` and returns -1 when the bytes end early or memory runs out.
  int Deserialize(const uint8_t* in) override;
  int DeserializeBounded(const uint8_t* in, size_t available);

 private:
  Library::String name_;
  int32_t block_index_ = -1;
};

#endif  // DELTA_RSYNC_BLOCK_H_
