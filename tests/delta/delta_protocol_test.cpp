/*
 * Checks the delta wire format by building messages, comparing them with literal bytes, and
 * reading messages back through the two parsers. A message starts with one byte that holds its
 * whole length, itself included, so 255 bytes is the ceiling; the builders answer an oversized
 * request with an empty result, which the tests probe on both sides of the limit. Reading is table
 * driven: each row gives raw bytes and the status expected for them. The field tests then feed
 * builder output to the reader of the opposite side, so a layout change has to be made in both
 * places.
 */
#include "delta/delta_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace delta_protocol;

// Tests the client's messages byte for byte, as the wire description draws them.
TEST(DeltaProtocol, ClientMessageBytes) {
  // The length is the name's size plus 2: "Lobby" gives 5 + 2 = 7, and no NUL is sent. So 253
  // characters fill the length byte exactly, while 254 would need 256 and are refused.
  EXPECT_EQ(BuildPackageRequest("Lobby"), (Bytes{7, 'C', 'L', 'o', 'b', 'b', 'y'}));
  EXPECT_TRUE(BuildPackageRequest("").empty());
  EXPECT_EQ(BuildPackageRequest(std::string(253, 'p')).size(), 255u);
  EXPECT_TRUE(BuildPackageRequest(std::string(254, 'p')).empty());

  // resume 1000 (E8 03), k 2, m 3 ("ab" + NUL), one meaningless byte.
  EXPECT_EQ(BuildFileRequest(1000, 2, "ab"),
            (Bytes{18, 'F', 0xE8, 0x03, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0, 0}));
  // Everything but the name takes 16 bytes: length, type, three 4-byte numbers, the NUL and the
  // last byte. A name of 239 gives 255, and 240 no longer fits.
  EXPECT_EQ(BuildFileRequest(0, 0, std::string(239, 'f')).size(), 255u);
  EXPECT_TRUE(BuildFileRequest(0, 0, std::string(240, 'f')).empty());
  EXPECT_EQ(EndOfChecksums(), (Bytes{3, 'B', 0}));
}

// Tests that checksum entries go 12 to a message (253 bytes), then the end of checksums.
TEST(DeltaProtocol, ChecksumMessagesSplitAtTwelve) {
  // 25 entries of 20 bytes make two full messages and a remainder of one. The bytes count up
  // modulo 256, so a position in a message can be traced to its source.
  std::vector<uint8_t> pairs(25 * 20);
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = static_cast<uint8_t>(i);
  const std::vector<Bytes> messages = BuildChecksumMessages(pairs.data(), 25);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].size(), 253u);
  EXPECT_EQ(messages[0][0], 253);
  EXPECT_EQ(messages[1].size(), 253u);
  // Entry 24 starts at pairs[480], and 480 modulo 256 is 0xE0. On the wire each entry has its own
  // 'B' before its 20 bytes, so one entry takes 1 + 21 = 22 bytes and twelve take 1 + 12 * 21 =
  // 253.
  EXPECT_EQ(messages[2], (Bytes{22,   'B',  0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8,
                                0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3}));
  EXPECT_EQ(messages[3], EndOfChecksums());
  EXPECT_EQ(messages[0][1], 'B');
  EXPECT_EQ(messages[0][22], 'B');
  EXPECT_EQ(messages[0][2 + 21], 20);  // the second entry's first checksum byte
  // No entries: only the end of checksums.
  EXPECT_EQ(BuildChecksumMessages(nullptr, 0), (std::vector<Bytes>{EndOfChecksums()}));
}

// Tests the server's messages byte for byte.
TEST(DeltaProtocol, ServerMessageBytes) {
  // Numbers travel low byte first, so the size 0x01020304 appears as 4, 3, 2, 1.
  EXPECT_EQ(BuildPackageReply(1, 3, 0x01020304), (Bytes{8, 'C', 1, 3, 4, 3, 2, 1}));
  uint8_t digest[16];
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(0xA0 + i);
  Bytes entry = {22, 'F'};
  entry.insert(entry.end(), digest, digest + 16);
  entry.insert(entry.end(), {'a', '/', 'b', 0});
  EXPECT_EQ(BuildFileEntry(digest, "a/b"), entry);
  EXPECT_EQ(BuildEndOfList(), (Bytes{3, 'F', 0}));
  EXPECT_EQ(BuildFileStart(600), (Bytes{6, 'S', 0x58, 0x02, 0, 0}));
  const uint8_t payload[] = {1, 2};
  // Block index -1 means that no block is referenced and is sent as four 0xFF bytes. The header
  // takes 7 bytes, so 248 payload bytes are the most that fit and 249 give an empty result.
  EXPECT_EQ(BuildData('R', -1, payload, 2), (Bytes{9, 'B', 'R', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2}));
  EXPECT_EQ(BuildData('R', 5, nullptr, 0), (Bytes{7, 'B', 'R', 5, 0, 0, 0}));
  EXPECT_TRUE(BuildData('R', 0, payload, 249).empty());
  EXPECT_EQ(BuildError(18), (Bytes{3, 'E', 18}));
}

// One row for the server message reader. The type and size are compared only when the expected
// status is kComplete.
struct ServerCase {
  const char* what;
  Bytes bytes;
  ReadStatus status;
  uint8_t type;
  int size;
};

// Tests reading server messages: complete, waiting, and refused framings.
TEST(DeltaProtocol, ReadServerMessages) {
  // The size is what the reader consumes, not what the buffer holds: the file start followed by a
  // stray 9 still reports 6. An error is the exception and takes all the bytes present, so {3,
  // 'E', 2, 9} reports 4. A wrong length for a fixed-size type is malformed, whereas a valid
  // length with too few bytes is only incomplete.
  const std::vector<ServerCase> cases = {
      {"package reply", {8, 'C', 1, 2, 0, 1, 0, 0}, ReadStatus::kComplete, 'C', 8},
      {"package reply short", {8, 'C', 1, 2, 0}, ReadStatus::kIncomplete, 0, 0},
      {"package reply of 9", {9, 'C', 1, 2, 0, 1, 0, 0, 0}, ReadStatus::kMalformed, 0, 0},
      {"end of list", {3, 'F', 7}, ReadStatus::kComplete, 'F', 3},
      {"entry without NUL",
       Bytes{20, 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'},
       ReadStatus::kMalformed, 0, 0},
      {"entry too short", {5, 'F', 0, 0, 0}, ReadStatus::kMalformed, 0, 0},
      {"file start", {6, 'S', 1, 0, 0, 0, 9}, ReadStatus::kComplete, 'S', 6},
      {"file start of 7", {7, 'S', 1, 0, 0, 0, 9}, ReadStatus::kMalformed, 0, 0},
      {"data, no payload", {7, 'B', 'R', 0xFF, 0xFF, 0xFF, 0xFF}, ReadStatus::kComplete, 'B', 7},
      {"data shorter than its header", {6, 'B', 'R', 0, 0, 0}, ReadStatus::kMalformed, 0, 0},
      {"data waiting for payload", {9, 'B', 'R', 0, 0, 0, 0, 1}, ReadStatus::kIncomplete, 0, 0},
      {"length 0", {0, 'B'}, ReadStatus::kMalformed, 0, 0},
      {"length 1", {1, 'B'}, ReadStatus::kMalformed, 0, 0},
      {"error", {3, 'E', 2}, ReadStatus::kComplete, 'E', 3},
      {"error with more bytes", {3, 'E', 2, 9}, ReadStatus::kComplete, 'E', 4},
      {"error not yet complete", {3, 'E'}, ReadStatus::kIncomplete, 0, 0},
  };
  for (const ServerCase& c : cases) {
    ServerMessage message;
    EXPECT_EQ(ReadServerMessage(c.bytes.data(), static_cast<int>(c.bytes.size()), &message),
              c.status)
        << c.what;
    if (c.status == ReadStatus::kComplete) {
      EXPECT_EQ(message.type, c.type) << c.what;
      EXPECT_EQ(message.size, c.size) << c.what;
    }
  }
}

// Tests the fields read from each server message.
TEST(DeltaProtocol, ServerMessageFields) {
  ServerMessage message;
  const Bytes reply = BuildPackageReply(1, 4, 70000);
  ASSERT_EQ(ReadServerMessage(reply.data(), 8, &message), ReadStatus::kComplete);
  EXPECT_EQ(message.version, 1);
  EXPECT_EQ(message.file_count, 4);
  EXPECT_EQ(message.package_size, 70000u);
  // Only the first byte is 9 and the rest are zero.
  uint8_t digest[16] = {9};
  const Bytes entry = BuildFileEntry(digest, "x/y.dat");
  ASSERT_EQ(ReadServerMessage(entry.data(), static_cast<int>(entry.size()), &message),
            ReadStatus::kComplete);
  EXPECT_EQ(message.name, "x/y.dat");
  EXPECT_EQ(message.digest[0], 9);
  const uint8_t payload[] = {5, 6, 7};
  const Bytes data = BuildData('C', 12, payload, 3);
  ASSERT_EQ(ReadServerMessage(data.data(), static_cast<int>(data.size()), &message),
            ReadStatus::kComplete);
  EXPECT_EQ(message.sub_type, 'C');
  EXPECT_EQ(message.block_index, 12);
  EXPECT_EQ(message.payload_size, 3);
  EXPECT_EQ(message.payload[2], 7);
}

struct ClientCase {
  const char* what;
  Bytes bytes;
  ReadStatus status;
  ClientMessage::Kind kind;
};

// Tests reading client messages as the server does, lengths checked against the message.
TEST(DeltaProtocol, ReadClientMessages) {
  // In a file request, m counts the name with its NUL and must fit in the bytes after offset 14.
  // With m = 9 the name would end at 23 in an 18-byte message. With m = 0xFFFFFFFF a 32-bit sum 14
  // + m would wrap to 13 and seem to fit, so that row guards the bounds check. The NUL has to lie
  // within the m bytes; the zero after "abc" does not count.
  const std::vector<ClientCase> cases = {
      {"package request",
       {7, 'C', 'L', 'o', 'b', 'b', 'y'},
       ReadStatus::kComplete,
       ClientMessage::kPackageRequest},
      {"file request", BuildFileRequest(5, 1, "ab"), ReadStatus::kComplete,
       ClientMessage::kFileRequest},
      {"file request, m past the message",
       {18, 'F', 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 'a', 'b', 0, 0},
       ReadStatus::kMalformed,
       ClientMessage::kFileRequest},
      {"file request, m huge",
       {18, 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 0, 0},
       ReadStatus::kMalformed,
       ClientMessage::kFileRequest},
      {"file request, name without NUL",
       {18, 'F', 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0},
       ReadStatus::kMalformed,
       ClientMessage::kFileRequest},
      {"end of checksums", {3, 'B', 0}, ReadStatus::kComplete, ClientMessage::kEndOfChecksums},
      {"checksums of a bad size",
       {5, 'B', 0, 0, 0},
       ReadStatus::kMalformed,
       ClientMessage::kChecksums},
      {"unknown type", {3, 'Q', 0}, ReadStatus::kMalformed, ClientMessage::kPackageRequest},
      {"waiting", {7, 'C', 'L'}, ReadStatus::kIncomplete, ClientMessage::kPackageRequest},
  };
  for (const ClientCase& c : cases) {
    ClientMessage message;
    EXPECT_EQ(ReadClientMessage(c.bytes.data(), static_cast<int>(c.bytes.size()), &message),
              c.status)
        << c.what;
    // The kind in a row that is malformed or incomplete is not compared.
    if (c.status == ReadStatus::kComplete) {
      EXPECT_EQ(message.kind, c.kind) << c.what;
    }
  }
  std::vector<uint8_t> pairs(40, 3);
  // Two entries fit in one message, so index 0 holds both and index 1 is the end of checksums. The
  // reader finds the count from the length: (43 - 1) / 21 = 2.
  const Bytes checksums = BuildChecksumMessages(pairs.data(), 2)[0];
  ClientMessage message;
  ASSERT_EQ(ReadClientMessage(checksums.data(), static_cast<int>(checksums.size()), &message),
            ReadStatus::kComplete);
  EXPECT_EQ(message.kind, ClientMessage::kChecksums);
  EXPECT_EQ(message.entries, 2);
  const Bytes request = BuildFileRequest(1000, 7, "dir/file");
  ASSERT_EQ(ReadClientMessage(request.data(), static_cast<int>(request.size()), &message),
            ReadStatus::kComplete);
  EXPECT_EQ(message.resume_offset, 1000u);
  EXPECT_EQ(message.block_count, 7u);
  EXPECT_EQ(message.name, "dir/file");
}

}  // namespace
