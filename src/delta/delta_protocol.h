// The delta download session's messages, both directions. Portable (no sockets):
// the installer's session (delta_session.h) and the package server of
// `casino-ops serve` build and read them here.
//
// Every message begins with a length byte (the whole message, 2..255) and a type
// letter. Integers are little-endian.
//
// Client to server:
//   package request   0: n + 2   1: 'C'   2: package name, n bytes, no terminator
//   file request      0: L = 15 + m   1: 'F'   2..5: resume offset
//                     6..9: k, block checksums that follow
//                     10..13: m, the name length including its terminator
//                     14: the name, m bytes including the NUL
//                     14 + m: one byte without meaning (counted by L)
//   block checksums   0: 1 + 21 e   then e entries (1..12) of 21 bytes:
//                     'B', rolling checksum (4), MD4 digest (16); blocks in file
//                     order, as many messages as k needs, none for k = 0
//   end of checksums  3, 'B', 0
//
// Server to client:
//   package reply     0: 8   1: 'C'   2: protocol version (0: not supported)
//                     3: file count   4..7: package size in bytes
//   file entry        0: 19 + n   1: 'F'   2..17: MD4 digest of the file
//                     18: the file name, n bytes, then its NUL
//   end of list       3, 'F', one byte not examined
//   file start        6, 'S', 2..5: file size
//   data              0: L   1: 'B'   2: sub-type   3..6: block index (signed,
//                     negative for none)   7..L-1: payload of L - 7 bytes
//                     sub-type 'C': one or more complete compressed blocks
//                     (completing a pending split part); 'S': the first part of a
//                     compressed block, kept pending (block index ignored);
//                     anything else: raw bytes
//   error             3, 'E', code (package_server_errors.h)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace delta_protocol {

constexpr int kMaxMessage = 255;
constexpr uint32_t kBlockSize = 512;
constexpr uint8_t kProtocolVersion = 1;

constexpr uint8_t kTypePackage = 'C';
constexpr uint8_t kTypeFile = 'F';
constexpr uint8_t kTypeFileStart = 'S';
constexpr uint8_t kTypeData = 'B';
constexpr uint8_t kTypeBlock = 'B';
constexpr uint8_t kTypeError = 'E';

constexpr uint8_t kDataCompressed = 'C';
constexpr uint8_t kDataSplit = 'S';
constexpr uint8_t kDataRaw = 'R';

constexpr int kPackageRequestHeader = 2;
constexpr int kMaxPackageName = kMaxMessage - kPackageRequestHeader;  // 253
constexpr int kFileRequestHeader = 14;
// 14 + m + 1 <= 255 with m counting the NUL.
constexpr int kMaxFileRequestName = kMaxMessage - kFileRequestHeader - 1 - 1;  // 239
constexpr int kChecksumEntrySize = 21;
constexpr int kChecksumPairSize = 20;
constexpr int kChecksumsPerMessage = 12;
constexpr int kPackageReplySize = 8;
constexpr int kFileEntryHeader = 18;
constexpr int kMaxFileEntryName = kMaxMessage - kFileEntryHeader - 1;  // 236
constexpr int kEndOfListSize = 3;
constexpr int kFileStartSize = 6;
constexpr int kDataHeader = 7;
constexpr int kMaxDataPayload = kMaxMessage - kDataHeader;  // 248
constexpr int kEndOfChecksumsSize = 3;

// The package reply's file count is one byte: the number of files up to 254, and
// kFileCountOrMore for 255 files or more. It is a hint: the list ends with its end
// of list, never by the count. A client keeps at most kMaxPackageFiles entries.
constexpr uint8_t kFileCountOrMore = 255;
constexpr size_t kMaxPackageFiles = 65536;
// The package size a reply carries: below 2^31 bytes (the installer's byte counts
// are signed 32-bit in places). A server refuses to serve a larger package.
constexpr uint64_t kMaxPackageSize = 0x7FFFFFFF;

// The count byte for a package of `files` files.
inline uint8_t FileCountByte(size_t files) {
  return files >= kFileCountOrMore ? kFileCountOrMore : static_cast<uint8_t>(files);
}

using Bytes = std::vector<uint8_t>;

// --- Client side ---
// Empty when the name is empty or longer than kMaxPackageName bytes.
Bytes BuildPackageRequest(const std::string& package_name);
// Empty when the name is empty or longer than kMaxFileRequestName bytes.
Bytes BuildFileRequest(uint32_t resume_offset, uint32_t block_count, const std::string& name);
// `pairs` holds `count` 20-byte pairs (rolling checksum, digest); the messages
// that carry them, 12 entries each, followed by the end of checksums.
std::vector<Bytes> BuildChecksumMessages(const uint8_t* pairs, size_t count);
Bytes EndOfChecksums();

// --- Server side ---
Bytes BuildPackageReply(uint8_t version, uint8_t file_count, uint32_t package_size);
// Empty when the name is empty or longer than kMaxFileEntryName bytes.
Bytes BuildFileEntry(const uint8_t digest[16], const std::string& name);
Bytes BuildEndOfList();
Bytes BuildFileStart(uint32_t file_size);
// Empty when the payload is longer than kMaxDataPayload.
Bytes BuildData(uint8_t sub_type, int32_t block_index, const uint8_t* payload, size_t size);
Bytes BuildError(uint8_t code);

// --- Reading (both sides) ---
enum class ReadStatus {
  kIncomplete,  // fewer bytes buffered than the message needs
  kComplete,    // `message` describes the message at the front; `size` bytes long
  kMalformed,   // the bytes cannot be a message of this direction
};

// A server message, read within its own length.
struct ServerMessage {
  uint8_t type = 0;
  int size = 0;  // bytes the message occupies
  // 'C' package reply
  uint8_t version = 0;
  uint8_t file_count = 0;
  uint32_t package_size = 0;
  // 'F': end of list, or a file entry
  bool end_of_list = false;
  const uint8_t* digest = nullptr;  // 16 bytes
  std::string name;
  // 'S'
  uint32_t file_size = 0;
  // 'B'
  uint8_t sub_type = 0;
  int32_t block_index = -1;
  const uint8_t* payload = nullptr;
  int payload_size = 0;
};

// Reads the server message at the front of `data`. An 'E' is returned as
// kComplete with type 'E' and size = count as soon as 3 bytes are buffered (its
// code is read by ClassifyServerError over the whole buffer). A file entry whose
// name has no terminator within the message, a file start or package reply of
// another length, a data message shorter than its header and a length byte below
// 2 are malformed.
ReadStatus ReadServerMessage(const uint8_t* data, int count, ServerMessage* message);

// A client message, read within its own length.
struct ClientMessage {
  enum Kind { kPackageRequest, kFileRequest, kChecksums, kEndOfChecksums } kind = kPackageRequest;
  int size = 0;
  std::string name;  // package or file name (without the NUL)
  uint32_t resume_offset = 0;
  uint32_t block_count = 0;
  const uint8_t* pairs = nullptr;  // kChecksums: entries, 21 bytes each ('B' first)
  int entries = 0;
};

ReadStatus ReadClientMessage(const uint8_t* data, int count, ClientMessage* message);

uint32_t ReadLe32(const uint8_t* p);

}  // namespace delta_protocol
