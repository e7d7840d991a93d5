// Reading a file as fixed-size blocks, and the checksum list of a file on disk.
//
// Every block handed out views the one block buffer, so a block is valid only until the
// next block is read; the caller deletes each CBlock. A block is always block-size bytes
// long: the last block of a file is padded with zero bytes, and an empty file gives one
// block of zeros.
#ifndef DELTA_BLOCK_FILE_H_
#define DELTA_BLOCK_FILE_H_

#include <cstdint>

#include "delta/checksum.h"
#include "delta/checksum_list.h"
#include "library/stream.h"
#include "library/string.h"

class CBlockFile {
 public:
  explicit CBlockFile(int block_size);
  CBlockFile(const CBlockFile&) = delete;
  CBlockFile& operator=(const CBlockFile&) = delete;
  virtual ~CBlockFile();

  // The next block, or null after the last one.
  virtual CBlock* NextBlock();

  // Opens the path for reading: 0, -1 when the file can't be opened, -2 for an empty path,
  // -3 when the block buffer can't be allocated.
  int Open();
  // Seeks to the start and returns the first block, or null when the seek fails.
  CBlock* FirstBlock();
  void Close();

 protected:
  Library::String& PathRef() { return path_; }

 private:
  void ReadBlock();

  Library::FileStream stream_;
  Library::String path_;
  int block_size_;
  uint8_t* buffer_ = nullptr;
  int last_offset_ = 0;  // size - 1, or 0 for an empty file
  int bytes_read_ = 0;   // offset of the next block
};

// A file read as 512-byte blocks.
class CClientFile : public CBlockFile {
 public:
  static constexpr int kBlockSize = 512;

  explicit CClientFile(const Library::String& path);

  // The checksum pairs of every block, owned by the caller; null when the file can't be
  // read or memory runs out.
  CChecksumList* BuildChecksumList();
};

#endif  // DELTA_BLOCK_FILE_H_
