/*
 * Turns the bytes of one client connection into reply bytes, log lines and, for a file request, a
 * job that the caller must run. Feed is a state machine: it parses whole messages, lets
 * CountMessage charge each one, and acts by state, while Refuse ends the session with an error.
 * Checksums pile up in pending_, whose capacity RoomForChecksums grows under the connection's cap
 * and the budget shared between connections. Once a job is handed out Feed takes no input until
 * EncodeDone, so the caller keeps unconsumed bytes and feeds them again. A message cut short is
 * left unconsumed in the same way.
 */
#include "package_server_session.h"

#include <algorithm>

#include "delta/data_messages.h"
#include "delta/delta_protocol.h"
#include "net/package_list_protocol.h"
#include "net/package_server_errors.h"
#include "request_log.h"

namespace casino_ops {
namespace dp = delta_protocol;
namespace ps = package_server;

namespace {
// Checksums a file request gets room for before they arrive (20 KiB).
constexpr uint32_t kChecksumsReservedAtOnce = 1024;
}  // namespace

// A compare-and-swap loop, so two connections cannot both take the last room. The caller passes
// bytes as a multiple of unit, since only the room left is rounded here.
size_t ChecksumBudget::TakeUpTo(size_t bytes, size_t unit) {
  size_t used = used_.load();
  size_t taken;
  do {
    // The min keeps the subtraction from wrapping around should used ever exceed the total.
    const size_t left = total_ - std::min(used, total_);
    // With 50 bytes left and a unit of 20, at most 40 are taken. The odd 10 stay in the budget, as
    // they could not hold a checksum.
    taken = std::min(bytes, left - left % unit);
  } while (!used_.compare_exchange_weak(used, used + taken));
  return taken;
}

// Room is measured by the vector's capacity, so the budget is charged when the vector grows and
// not for each checksum. True means at least one more checksum fits, though perhaps fewer than
// asked for.
bool PackageServerSession::RoomForChecksums(size_t blocks) {
  // At the default 16 MiB and 20 bytes a checksum the cap is 838860 blocks. Doubling from 1024
  // reaches 524288, and the next step is cut to that cap.
  blocks = std::min(blocks, limits_.max_checksum_bytes / dp::kChecksumPairSize);
  const size_t have = pending_.blocks.capacity();
  // At the cap the request no longer exceeds the capacity, so a full vector gets false here and
  // the caller starts dropping.
  if (blocks <= have) return blocks > pending_.blocks.size();
  if (budget_ != nullptr) {
    if (pending_.checksum_hold == nullptr) {
      pending_.checksum_hold = std::make_shared<ChecksumHold>(budget_);
    }
    const size_t wanted = (blocks - have) * dp::kChecksumPairSize;
    const size_t taken = pending_.checksum_hold->TakeUpTo(wanted, dp::kChecksumPairSize);
    // A partial grant is still used, but the flag stops further tries for this file. Room freed
    // later by other connections is therefore not taken up midway, and the checksums kept are the
    // first ones of the list.
    if (taken < wanted) budget_full_ = true;
    blocks = have + taken / dp::kChecksumPairSize;
    if (blocks == have) return pending_.blocks.size() < have;
  }
  pending_.blocks.reserve(blocks);
  return true;
}

// The error is appended behind replies already in out, so those still reach the client first.
// Closing the state also ends the loop in Feed.
void PackageServerSession::Refuse(uint8_t code, const std::string& why, Output* out) {
  const dp::Bytes error = dp::BuildError(code);
  out->bytes.insert(out->bytes.end(), error.begin(), error.end());
  out->log.push_back(why + "; error " + std::to_string(code));
  state_ = kClosed;
}

// Exactly max_messages messages pass; the next one is refused.
bool PackageServerSession::CountMessage(Output* out) {
  // Called once per whole message: a message that arrives in pieces is fed again
  // with every piece and must not count again.
  if (++messages_ <= limits_.max_messages) return true;
  Refuse(ps::kErrorProtocol, "too many messages", out);
  return false;
}

size_t PackageServerSession::Feed(const uint8_t* data, size_t size, Output* out) {
  // The list went out: the client closes. What it still sends changes nothing.
  if (state_ == kListSent) return size;
  size_t used = 0;
  while (used < size && state_ != kClosed && state_ != kEncoding) {
    const uint8_t* at = data + used;
    // The cap keeps the narrowing to int in range however much input is buffered.
    const int left = static_cast<int>(std::min<size_t>(size - used, 1 << 20));
    if (state_ == kFirstRequest && at[0] == 0) {
      // The package-list request (long form).
      package_list::Frame frame;
      const auto status = package_list::ReadFrame(at, left, &frame);
      if (status == package_list::FrameStatus::kIncomplete) break;
      // The announced size is checked before waiting for the body, so an oversized request is
      // refused at once instead of being buffered.
      if (status == package_list::FrameStatus::kMalformed || frame.message_size > 1024) {
        Refuse(ps::kErrorProtocol, "malformed package-list request", out);
        return size;
      }
      if (left < frame.message_size) break;
      if (!CountMessage(out)) return size;
      if (at[frame.header_size] != package_list::kTypeList) {
        Refuse(ps::kErrorProtocol, "unknown request type", out);
        return size;
      }
      const std::string product(reinterpret_cast<const char*>(at + frame.header_size + 1),
                                frame.message_size - frame.header_size - 1);
      const auto body = package_list::BuildPackageListReplyBody("", repository_.ListEntries());
      const auto reply = package_list::FrameMessage(body);
      out->bytes.insert(out->bytes.end(), reply.begin(), reply.end());
      out->log.push_back("package list for \"" + Printable(product) +
                         "\": " + std::to_string(repository_.ListEntries().size()) + " packages");
      // The client closes once it has the reply: a close from here could reach it
      // as a reset before the reply is read.
      state_ = kListSent;
      return used + frame.message_size;
    }
    dp::ClientMessage message;
    const dp::ReadStatus status = dp::ReadClientMessage(at, left, &message);
    if (status == dp::ReadStatus::kIncomplete) break;
    if (status == dp::ReadStatus::kMalformed) {
      Refuse(ps::kErrorProtocol, "malformed message", out);
      return size;
    }
    if (!CountMessage(out)) return size;
    // Advanced before the switch, so the cases that return used count this message as consumed.
    used += static_cast<size_t>(message.size);
    switch (state_) {
      case kFirstRequest: {
        if (message.kind != dp::ClientMessage::kPackageRequest) {
          Refuse(ps::kErrorProtocol, "expected a package request", out);
          return size;
        }
        // Points into the repository, which must outlive the session and the jobs it hands out.
        package_ = repository_.Find(message.name);
        if (package_ == nullptr) {
          Refuse(ps::kErrorUnknownPackage, "package \"" + Printable(message.name) + "\": unknown",
                 out);
          return size;
        }
        const dp::Bytes reply =
            dp::BuildPackageReply(dp::kProtocolVersion, dp::FileCountByte(package_->files.size()),
                                  static_cast<uint32_t>(package_->total_size));
        out->bytes.insert(out->bytes.end(), reply.begin(), reply.end());
        for (const ServedFile& file : package_->files) {
          const dp::Bytes entry = dp::BuildFileEntry(file.digest, file.name);
          out->bytes.insert(out->bytes.end(), entry.begin(), entry.end());
        }
        const dp::Bytes end = dp::BuildEndOfList();
        out->bytes.insert(out->bytes.end(), end.begin(), end.end());
        out->log.push_back("package \"" + package_->name +
                           "\": " + std::to_string(package_->files.size()) + " files, " +
                           std::to_string(package_->total_size) + " bytes");
        state_ = kFileRequest;
        break;
      }
      case kFileRequest: {
        if (message.kind != dp::ClientMessage::kFileRequest) {
          Refuse(ps::kErrorProtocol, "expected a file request", out);
          return size;
        }
        const ServedFile* file = PackageRepository::FindFile(*package_, message.name);
        const std::string what = "file \"" + package_->name + "/" + Printable(message.name) + "\"";
        // Checked before the file lookup's result is acted on, so kRefusing too reads no more than
        // max_checksums entries.
        if (message.block_count > limits_.max_checksums) {
          Refuse(ps::kErrorProtocol,
                 what + ": " + std::to_string(message.block_count) + " checksums", out);
          return size;
        }
        if (file == nullptr || message.resume_offset > file->size) {
          // The client sends the file's checksums right behind the request: they are
          // read before the error goes out and the connection closes, so the client
          // reads the error rather than a reset for the bytes left unread.
          refusal_code_ = file == nullptr ? ps::kErrorUnknownFile : ps::kErrorResumeBeyondEnd;
          refusal_why_ = file == nullptr
                             ? what + ": unknown"
                             : what + ": resume at " + std::to_string(message.resume_offset) +
                                   " past " + std::to_string(file->size);
          expected_blocks_ = message.block_count;
          refused_blocks_ = 0;
          state_ = kRefusing;
          break;
        }
        pending_ = EncodeJob();
        pending_.package = package_;
        pending_.file = file;
        pending_.resume = message.resume_offset;
        // The count is the client's word: room grows with the checksums that arrive.
        budget_full_ = false;
        // The result can be ignored: if no room was granted, the loop over arriving checksums
        // finds the vector full and drops them.
        RoomForChecksums(std::min<size_t>(message.block_count, kChecksumsReservedAtOnce));
        expected_blocks_ = message.block_count;
        dropped_blocks_ = 0;
        // A count of zero comes here too, and encoding starts only at the end-of-checksums
        // message.
        state_ = kChecksums;
        break;
      }
      case kChecksums: {
        if (message.kind == dp::ClientMessage::kChecksums) {
          // Dropped checksums count as received. With 1000 of 1024 in, a message of 30 is refused
          // before any of its entries is stored.
          if (pending_.blocks.size() + dropped_blocks_ + message.entries > expected_blocks_) {
            Refuse(ps::kErrorProtocol, "more checksums than announced", out);
            return size;
          }
          for (int i = 0; i < message.entries; ++i) {
            // Past the limits (the connection's, or the budget of all connections) the
            // checksums are read and dropped: the blocks they stand for travel as
            // literal data. Room grows by doubling.
            if (pending_.blocks.size() == pending_.blocks.capacity() &&
                (budget_full_ ||
                 !RoomForChecksums(std::max<size_t>(16, 2 * pending_.blocks.capacity())))) {
              ++dropped_blocks_;
              continue;
            }
            // The + 1 skips the byte that precedes the pair in each entry.
            const std::vector<delta_server::ClientBlock> one =
                delta_server::ParseClientBlocks(message.pairs + i * dp::kChecksumEntrySize + 1, 1);
            pending_.blocks.push_back(one[0]);
          }
          break;
        }
        if (message.kind != dp::ClientMessage::kEndOfChecksums ||
            pending_.blocks.size() + dropped_blocks_ != expected_blocks_) {
          Refuse(ps::kErrorProtocol, "checksums do not match their count", out);
          return size;
        }
        if (dropped_blocks_ > 0) {
          const std::string limit =
              budget_full_
                  ? "checksum budget of " + std::to_string(budget_->total()) +
                        " bytes for all connections"
                  : "checksum limit of " + std::to_string(limits_.max_checksum_bytes) + " bytes";
          out->log.push_back("file \"" + package_->name + "/" + pending_.file->name +
                             "\": " + limit + ": kept " + std::to_string(pending_.blocks.size()) +
                             " of " + std::to_string(expected_blocks_) + " checksums");
        }
        out->encode = true;
        // The hold moves with the blocks, so their room stays charged until the job is gone.
        out->job = std::move(pending_);
        state_ = kEncoding;
        // Requests queued behind this one stay with the caller until EncodeDone.
        return used;
      }
      case kRefusing: {
        if (message.kind == dp::ClientMessage::kChecksums &&
            refused_blocks_ + static_cast<uint32_t>(message.entries) <= expected_blocks_) {
          refused_blocks_ += static_cast<uint32_t>(message.entries);
          break;
        }
        // The prepared error goes out only if the count matches; otherwise the client gets the
        // protocol error. Both close the session.
        if (message.kind == dp::ClientMessage::kEndOfChecksums &&
            refused_blocks_ == expected_blocks_) {
          Refuse(refusal_code_, refusal_why_, out);
        } else {
          Refuse(ps::kErrorProtocol, "checksums do not match their count", out);
        }
        return used;
      }
      // Not reached: kListSent returns at the top of Feed, and the loop condition stops on kClosed
      // and kEncoding.
      default:
        return size;
    }
  }
  return used;
}

}  // namespace casino_ops
