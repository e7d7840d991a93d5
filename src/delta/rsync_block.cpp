/*
 * Stores literal bytes in a growing buffer and converts the record of name, bytes and block index
 * to and from its wire form. Serialize can run with a null out to measure the form first, while
 * reading goes through DeserializeBounded, which clears the old content before it parses. A failed
 * read can leave the record partly filled.
 */
#include "delta/rsync_block.h"

#include <cstring>
#include <limits>
#include <new>

bool CGrowingBuffer::Grow(uint32_t needed) {
  if (needed <= capacity_) return true;
  // Summed in 64 bits so that passing the 32-bit limit is seen, not wrapped. From 0 with step 128,
  // a need of 300 gives 384.
  uint64_t capacity = capacity_;
  while (capacity < needed) capacity += step_;
  if (capacity > std::numeric_limits<uint32_t>::max()) return false;
  uint8_t* data = new (std::nothrow) uint8_t[static_cast<size_t>(capacity)];
  if (data == nullptr) return false;
  if (used_ != 0) std::memcpy(data, data_, used_);
  delete[] data_;
  data_ = data;
  capacity_ = static_cast<uint32_t>(capacity);
  return true;
}

bool CGrowingBuffer::AppendByte(uint8_t byte) { return AppendBytes(&byte, 1); }

bool CGrowingBuffer::AppendBytes(const uint8_t* bytes, uint32_t count) {
  if (count == 0) return true;
  // The room left is compared first because used_ + count could wrap to a small number.
  if (count > std::numeric_limits<uint32_t>::max() - used_ || !Grow(used_ + count)) return false;
  std::memcpy(data_ + used_, bytes, count);
  used_ += count;
  return true;
}

int CRSyncBlock::Serialize(uint8_t* out) {
  int n = CSerializer::Serialize(out);
  n += WriteString(out != nullptr ? out + n : nullptr, name_);
  n += WriteUInt32(out != nullptr ? out + n : nullptr, Used());
  n += WriteBytes(out != nullptr ? out + n : nullptr, Data(), Used());
  n += WriteUInt32(out != nullptr ? out + n : nullptr, static_cast<uint32_t>(block_index_));
  return n;
}

int CRSyncBlock::Deserialize(const uint8_t* in) {
  return DeserializeBounded(in, std::numeric_limits<size_t>::max());
}

int CRSyncBlock::DeserializeBounded(const uint8_t* in, size_t available) {
  Clear();
  block_index_ = -1;
  size_t n = static_cast<size_t>(CSerializer::Deserialize(in));
  const int name_size = ReadString(in + n, available - n, &name_);
  if (name_size <= 0) return -1;
  n += static_cast<size_t>(name_size);
  if (available - n < 4) return -1;
  uint32_t length = 0;
  n += ReadUInt32(in + n, &length);
  // Subtracting in this order can't go below zero, and it keeps 4 bytes for the index behind the
  // data.
  if (available - n < length || available - n - length < 4) return -1;
  if (!AppendBytes(in + n, length)) return -1;
  n += length;
  uint32_t index = 0;
  n += ReadUInt32(in + n, &index);
  block_index_ = static_cast<int32_t>(index);
  return static_cast<int>(n);
}
