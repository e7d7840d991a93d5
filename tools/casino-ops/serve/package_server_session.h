// One connection of the package server, without sockets: client bytes in,
// server bytes out (messages in delta/delta_protocol.h and
// net/package_list_protocol.h). package_service.cpp carries it over Asio and
// runs the encoding jobs it asks for on worker threads.
//
// States:
//
//   kFirstRequest --package-list request ('L', long or short form)--> reply, kListSent
//                 --package request 'C', known package--> reply, file list, kFileRequest
//                 --unknown package--> error 2, kClosed
//   kListSent --anything--> ignored (the client closes the connection, or it idles out)
//   kFileRequest --'F', known file, resume <= size, k within limits-->
//                   kChecksums (k > 0) or kEncoding (k = 0)
//                --unknown file (18) or resume past the end (19), k within limits-->
//                   kRefusing: the file's checksums are read first
//   kChecksums --checksum messages--> kChecksums
//              --end of checksums, k entries received--> kEncoding
//   kRefusing --checksum messages--> kRefusing
//             --end of checksums--> error 18 or 19, kClosed
//   kEncoding --EncodeDone (the answer written to the socket)--> kFileRequest
//   any state --malformed or unexpected message, a limit passed--> error 16, kClosed
//
// Limits (never trusting a client's lengths): the checksum count k, the checksum bytes
// held by one connection and by all of them together (ChecksumBudget), the number of
// messages per connection, and, when loading, the largest file
// (package_repository.h). Nothing is read while a file is answered (kEncoding), so
// requests a client queues wait in its socket, not here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "connection_limits.h"
#include "delta/block_matcher.h"
#include "package_repository.h"

namespace casino_ops {

struct PackageServerLimits {
  uint32_t max_checksums = 1u << 21;  // blocks of a 1 GiB file
  // Checksum bytes (20 a block, as on the wire) one connection holds for the file it is
  // sent; the checksums past it are read and dropped (their blocks go as literal data)
  // and a log line says so. 16 MiB covers an installed copy of 400 MiB.
  size_t max_checksum_bytes = 16u << 20;
  // Checksum bytes all connections of one package service hold at once; past it
  // checksums are dropped as past max_checksum_bytes. 64 MiB: four full lists, or
  // installed copies of 1.6 GB compared at once.
  size_t max_total_checksum_bytes = 64u << 20;
  uint64_t max_messages = 1u << 22;         // whole client messages per connection
  uint64_t max_file = 1ull << 30;           // largest file served
  int idle_seconds = 60;                    // no byte either way for this long: close
  size_t cache_bytes = 32u << 20;           // encodings kept for clients without a copy
  size_t max_cached_encoding = 128u << 10;  // a larger encoding is streamed, never kept
  // LZ encoders at work at once on one package service (about 1.2 MiB each); a file
  // started while all are taken goes raw, so memory stays bounded with many clients.
  size_t max_lz_encoders = 16;
  // Output waiting for the socket below which the next slice of a file is encoded.
  size_t high_water = 64u << 10;
  // Connections open at once on one package service, and from one client address.
  ConnectionLimits connections = {512, 64};
};

// The checksum bytes the connections of one package service hold, against
// max_total_checksum_bytes. Thread-safe: room is taken on the I/O thread and given
// back wherever the job holding it ends.
class ChecksumBudget {
 public:
  explicit ChecksumBudget(size_t total) : total_(total) {}
  ChecksumBudget(const ChecksumBudget&) = delete;
  ChecksumBudget& operator=(const ChecksumBudget&) = delete;
  // Takes as much of `bytes` as is left, in whole `unit`s; returns what it took.
  size_t TakeUpTo(size_t bytes, size_t unit);
  void Give(size_t bytes) { used_.fetch_sub(bytes); }
  size_t used() const { return used_.load(); }
  size_t total() const { return total_; }

 private:
  const size_t total_;
  std::atomic<size_t> used_{0};
};

// Room one job's checksums hold in a budget; given back when the last copy of the
// job is gone (the encoding done, or the connection closed).
class ChecksumHold {
 public:
  explicit ChecksumHold(std::shared_ptr<ChecksumBudget> budget) : budget_(std::move(budget)) {}
  ~ChecksumHold() { budget_->Give(bytes_); }
  ChecksumHold(const ChecksumHold&) = delete;
  ChecksumHold& operator=(const ChecksumHold&) = delete;
  size_t TakeUpTo(size_t bytes, size_t unit) {
    const size_t taken = budget_->TakeUpTo(bytes, unit);
    bytes_ += taken;
    return taken;
  }

 private:
  std::shared_ptr<ChecksumBudget> budget_;
  size_t bytes_ = 0;
};

// What an encoding job needs: the file, where the client resumes, its blocks.
struct EncodeJob {
  const ServedPackage* package = nullptr;
  const ServedFile* file = nullptr;
  uint32_t resume = 0;
  std::vector<delta_server::ClientBlock> blocks;
  std::shared_ptr<ChecksumHold> checksum_hold;  // the room `blocks` takes; null: none
  // No installed copy and no resume: the same bytes for every client.
  bool cacheable() const { return resume == 0 && blocks.empty(); }
};

struct EncodeResult {
  std::vector<uint8_t> messages;  // file start and data messages
  uint64_t block_references = 0;
  uint64_t literal_bytes = 0;
  bool compressed = false;
  bool read_failed = false;  // the file could not be read: error 17 instead
};

// The whole answer at once (file_stream_encoder.h gives it a slice at a time, and
// says how literals are chosen to go compressed or raw): encodes data[resume..] of the
// file against the client's blocks; an empty remainder gets one empty data message.
EncodeResult EncodeFile(const std::vector<uint8_t>& content, const EncodeJob& job);

class PackageServerSession {
 public:
  enum State { kFirstRequest, kFileRequest, kChecksums, kEncoding, kClosed, kListSent, kRefusing };

  struct Output {
    std::vector<uint8_t> bytes;    // to send, in order, before anything else
    std::vector<std::string> log;  // one line per request
    bool encode = false;           // run `job`, then send its result and EncodeDone
    EncodeJob job;
  };

  // `budget`: the room of all connections' checksums (null: only the per-connection cap).
  PackageServerSession(const PackageRepository& repository, const PackageServerLimits& limits,
                       std::shared_ptr<ChecksumBudget> budget = nullptr)
      : repository_(repository), limits_(limits), budget_(std::move(budget)) {}

  // Handles complete messages at the front of data; stops after a message that
  // needs an encoding job or closes the session. Returns the bytes consumed.
  size_t Feed(const uint8_t* data, size_t size, Output* out);
  // The encoding job has been sent: the next file request may come.
  void EncodeDone() { state_ = kFileRequest; }

  State state() const { return state_; }
  // Checksums the pending file request has room for without growing.
  size_t PendingChecksumRoomForTesting() const { return pending_.blocks.capacity(); }

 private:
  void Refuse(uint8_t code, const std::string& why, Output* out);
  // Counts one whole message; past the limit refuses (error 16) and returns false.
  bool CountMessage(Output* out);
  // Makes room for `blocks` checksums of the pending file, within the connection's cap
  // and the budget; false when there is none.
  bool RoomForChecksums(size_t blocks);

  const PackageRepository& repository_;
  PackageServerLimits limits_;
  std::shared_ptr<ChecksumBudget> budget_;
  bool budget_full_ = false;  // kChecksums: checksums dropped for the budget
  State state_ = kFirstRequest;
  const ServedPackage* package_ = nullptr;
  EncodeJob pending_;
  uint32_t expected_blocks_ = 0;
  uint32_t dropped_blocks_ = 0;  // kChecksums: checksums past max_checksum_bytes
  uint32_t refused_blocks_ = 0;  // kRefusing: checksums read so far
  uint8_t refusal_code_ = 0;     // kRefusing: the error sent once they are all in
  std::string refusal_why_;
  uint64_t messages_ = 0;
};

}  // namespace casino_ops
