/*
 * Reads a file front to back as zero-padded blocks of one size, and builds the checksum pairs of a
 * whole file on top of that. Open has to succeed before FirstBlock, which rewinds and restarts the
 * offset that NextBlock checks against the last byte.
 */
#include "delta/block_file.h"

#include <cstring>
#include <memory>
#include <new>

CBlockFile::CBlockFile(int block_size) : block_size_(block_size) {}

CBlockFile::~CBlockFile() {
  stream_.Close();
  delete[] buffer_;
}

int CBlockFile::Open() {
  delete[] buffer_;
  buffer_ = new (std::nothrow) uint8_t[block_size_];
  if (buffer_ == nullptr) return -3;
  if (path_.IsEmpty()) return -2;
  if (!stream_.Open(path_.Text(), Library::kStreamRead)) return -1;
  bytes_read_ = 0;
  // The size from the end position; offsets are 32-bit, files of 2 GiB and more are refused.
  const int64_t size = stream_.Seek(0, Library::kStreamEnd);
  if (size < 0 || size > 0x7FFFFFFF || stream_.Seek(0, Library::kStreamBegin) != 0) {
    stream_.Close();
    return -1;
  }
  last_offset_ = size > 0 ? static_cast<int>(size - 1) : 0;
  return 0;
}

void CBlockFile::Close() { stream_.Close(); }

void CBlockFile::ReadBlock() {
  // Clearing first provides the padding and removes what the previous block left in the shared
  // buffer.
  std::memset(buffer_, 0, block_size_);
  int filled = 0;
  // A stream may return fewer bytes than asked before its end; fill the block.
  while (filled < block_size_) {
    const int got = stream_.Read(buffer_ + filled, block_size_ - filled);
    if (got <= 0) break;
    filled += got;
  }
  // Counts a whole block even when the file ended inside it, which is what takes the offset past
  // last_offset_.
  bytes_read_ += block_size_;
}

CBlock* CBlockFile::FirstBlock() {
  if (buffer_ == nullptr || stream_.Seek(0, Library::kStreamBegin) != 0) return nullptr;
  bytes_read_ = 0;
  ReadBlock();
  return new (std::nothrow) CBlock(buffer_, static_cast<uint32_t>(block_size_));
}

CBlock* CBlockFile::NextBlock() {
  // With 512-byte blocks, a file of 1024 bytes has last offset 1023, so the call at offset 1024
  // returns null. One of 1025 bytes still gets a third block, holding one byte of data.
  if (buffer_ == nullptr || last_offset_ < bytes_read_) return nullptr;
  ReadBlock();
  return new (std::nothrow) CBlock(buffer_, static_cast<uint32_t>(block_size_));
}

CClientFile::CClientFile(const Library::String& path) : CBlockFile(kBlockSize) { PathRef() = path; }

CChecksumList* CClientFile::BuildChecksumList() {
  std::unique_ptr<CChecksumList> list(new (std::nothrow) CChecksumList());
  if (list == nullptr || Open() != 0) return nullptr;
  for (CBlock* block = FirstBlock(); block != nullptr; block = NextBlock()) {
    std::unique_ptr<CBlock> owned(block);
    // No previous checksum is passed: these blocks lie side by side, not one byte apart, so each
    // sum is computed from scratch.
    auto* rolling =
        static_cast<CRollingChecksum*>(block->CreateChecksum(kRollingChecksumKind, nullptr));
    auto* md4 = static_cast<CMD4Checksum*>(block->CreateChecksum(kMd4ChecksumKind, nullptr));
    if (rolling == nullptr || md4 == nullptr || !list->Add(rolling, md4)) {
      if (rolling == nullptr || md4 == nullptr) {
        delete rolling;
        delete md4;
      }
      Close();
      return nullptr;
    }
  }
  Close();
  return list.release();
}
