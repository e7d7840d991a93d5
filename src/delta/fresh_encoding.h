// A file's data messages for a client with no copy of it, written ahead of time (by
// `casino-ops publish`) so that the package server sends a fresh install straight from
// disk instead of encoding it, and several server instances share that work through the
// files.
//
// What the file holds is exactly what the server would send after the file start for a
// file request with resume offset 0 and no block checksums (WriteFreshFileMessages): data
// messages (data_messages.h), cut into chunks at message boundaries so that a reader
// checks each chunk before any of its bytes go out and holds one chunk at a time.
//
// File format (little-endian):
//   Header, kHeaderSize = 56 bytes:
//     0   8  magic kFreshMagic, "CASFRESH"
//     8   4  format version, kFreshVersion (1)
//     12  4  chunk count c
//     16  8  size of the source file in bytes
//     24  16 MD4 digest of the source file (as the file entry of the package sends it)
//     40  8  message bytes M: the sum of the chunks' message bytes
//     48  4  literal coding: kCodingThorough (1), kCodingServer (2), kCodingRaw (3)
//     52  4  CRC-32 (zlib) of bytes 0 to 51
//   Then c chunks, each:
//     0   4  message bytes m, 7 to kMaxChunkBytes
//     4   4  source bytes the chunk's messages rebuild
//     8   4  CRC-32 (zlib) of the m message bytes
//     12  m  whole data messages, each its length byte, 'B', sub-type, block index -1
//   Nothing follows the last chunk: the file is kHeaderSize + 12 c + M bytes long.
// The chunks' source bytes add up to the source size. An empty source file gives one
// chunk holding one empty raw message.
//
// Where it lives: FreshEncodingPath, below the packages folder in a folder whose name no
// package folder can have (names may not start with '-').
#ifndef CASINO_OPS_DELTA_FRESH_ENCODING_H_
#define CASINO_OPS_DELTA_FRESH_ENCODING_H_

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "delta/data_messages.h"

namespace delta_server {

constexpr char kFreshMagic[8] = {'C', 'A', 'S', 'F', 'R', 'E', 'S', 'H'};
constexpr uint32_t kFreshVersion = 1;
constexpr uint32_t kFreshHeaderSize = 56;
constexpr uint32_t kChunkHeaderSize = 12;
constexpr uint32_t kMaxChunkBytes = 64 * 1024;
constexpr uint32_t kCodingThorough = 1;
constexpr uint32_t kCodingServer = 2;
constexpr uint32_t kCodingRaw = 3;
constexpr const char* kFreshFolder = "-encodings";
constexpr const char* kFreshSuffix = ".fresh";

// <packages folder>/-encodings/<package>/<local path>.fresh ('/' between folders).
std::filesystem::path FreshEncodingPath(const std::filesystem::path& packages_folder,
                                        const std::string& package, const std::string& local_path);

// Encodes the file (`coding`, normally LiteralCoding::Thorough()), replays the messages
// through the installer's decoder to check they rebuild it, and writes the encoding to a
// temporary file beside `path` that is then renamed over it, so a reader never sees half
// a file. False and *error on failure, with nothing left at `path` from this call.
bool WriteFreshEncoding(const std::filesystem::path& path, const uint8_t* data, size_t size,
                        const uint8_t digest[16], const LiteralCoding& coding, uint32_t coding_id,
                        std::string* error);

enum class FreshStatus {
  kOk,
  kEnd,             // Next: every chunk was read and the totals agree
  kMissing,         // no such file
  kUnreadable,      // the file cannot be opened or read
  kNotAnEncoding,   // wrong magic, or a header that fails its CRC
  kUnknownVersion,  // a format this reader does not know
  kStale,           // an encoding of another content (size or digest differ)
  kDamaged,         // a length, a CRC, a message or a total that does not hold
};

const char* FreshStatusName(FreshStatus status);

// Reads an encoding one chunk at a time. One reader per file being sent; not shared
// between threads.
class FreshEncodingReader {
 public:
  FreshEncodingReader() = default;
  FreshEncodingReader(const FreshEncodingReader&) = delete;
  FreshEncodingReader& operator=(const FreshEncodingReader&) = delete;

  // Opens the encoding and checks that it is one of the file the package serves now:
  // its header (magic, version, CRC), the source size and digest, and the file's length
  // against the header. kOk, or why it must not be used (then encode instead).
  FreshStatus Open(const std::filesystem::path& path, uint64_t size, const uint8_t digest[16]);

  // The next chunk's whole messages in *messages (replaced) and the source bytes they
  // rebuild. kOk; kEnd after the last chunk (nothing read); kDamaged or kUnreadable when
  // the chunk fails its checks, before any of it is handed out. After anything but kOk
  // the reader stays at that result.
  FreshStatus Next(std::vector<uint8_t>* messages, uint64_t* source_bytes);

  uint64_t MessageBytes() const { return message_bytes_; }
  uint32_t ChunkCount() const { return chunks_; }

 private:
  std::ifstream file_;
  FreshStatus state_ = FreshStatus::kUnreadable;
  uint64_t source_size_ = 0;
  uint64_t message_bytes_ = 0;
  uint32_t chunks_ = 0;
  uint32_t chunks_read_ = 0;
  uint64_t source_read_ = 0;
  uint64_t messages_read_ = 0;
};

}  // namespace delta_server

#endif  // CASINO_OPS_DELTA_FRESH_ENCODING_H_
