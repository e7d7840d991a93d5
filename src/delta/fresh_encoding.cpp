/*
 * Turns a file's bytes into a checked, chunked encoding on disk and reads such an encoding back
 * one chunk at a time. The writer passes each message from the encoder into an open chunk and
 * through a replaying decoder, whose count of rebuilt bytes gives each chunk its source size. The
 * header goes in last, once the totals are known, and a rename then puts the file in place. The
 * reader mirrors this: Open settles whether the header and length fit, then Next checks chunks in
 * file order against running totals. Its first result other than kOk sticks.
 */
#include "delta/fresh_encoding.h"

#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <system_error>

#include "delta/lz_decoder.h"

namespace delta_server {
namespace {

uint32_t Crc(const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32_z(crc32(0L, Z_NULL, 0), data, size));
}

// Shifts rather than a copy of the integer, so the file's byte order doesn't depend on the host:
// 56 is stored as 38 00 00 00 in hex.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct DecoderDeleter {
  void operator()(LzDecoder* d) const { LzDecoderFree(d); }
};

// Replays data messages as the client does and compares what they rebuild with the
// source, so publish never writes an encoding the installer would decode wrongly.
class Replayer {
 public:
  Replayer(const uint8_t* source, size_t size)
      : decoder_(LzDecoderCreate()), buffer_(LzBound(1024)), source_(source), size_(size) {}

  // False when the message is malformed, fails to decode or rebuilds other bytes.
  bool Feed(const uint8_t* m, size_t n) {
    // The first byte repeats the message's own length, so a message is at most 255 bytes. The
    // decoder keeps its history and code tables between calls, so messages must arrive in file
    // order, with one Replayer per file.
    if (decoder_ == nullptr || n < kDataHeader || m[0] != n || m[1] != 'B') return false;
    const uint8_t* payload = m + kDataHeader;
    const size_t length = n - kDataHeader;
    if (m[2] == kSplit) {
      // A split payload rebuilds nothing yet: it waits here until a compressed message brings the
      // rest, and done_ doesn't move.
      pending_.assign(payload, payload + length);
      return true;
    }
    if (m[2] != kCompressed) return Produced(payload, length);
    pending_.insert(pending_.end(), payload, payload + length);
    const uint8_t* in = pending_.data();
    uint32_t in_left = static_cast<uint32_t>(pending_.size());
    // One payload may hold several blocks, and LzDecode stops at each block's end. It lowers
    // in_left by the bytes it read and room by the bytes it wrote, so buffer size minus room is
    // the block's output. Each success reads at least an end code, so the loop advances.
    while (in_left > 0) {
      uint32_t room = static_cast<uint32_t>(buffer_.size());
      const uint32_t before = in_left;
      if (!LzDecode(decoder_.get(), buffer_.data(), room, in, in_left)) return false;
      if (!Produced(buffer_.data(), buffer_.size() - room)) return false;
      in += before - in_left;
    }
    pending_.clear();
    return true;
  }

  uint64_t done() const { return done_; }

 private:
  bool Produced(const uint8_t* bytes, size_t n) {
    // done_ never passes size_, so the subtraction can't wrap, and testing n first keeps memcmp
    // inside the source. An empty message passes without a compare.
    if (n > size_ - done_ || (n != 0 && std::memcmp(bytes, source_ + done_, n) != 0)) {
      return false;
    }
    done_ += n;
    return true;
  }

  std::unique_ptr<LzDecoder, DecoderDeleter> decoder_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> pending_;
  const uint8_t* source_;
  size_t size_;
  uint64_t done_ = 0;
};

// True when `messages` is a sequence of whole data messages.
bool WholeMessages(const std::vector<uint8_t>& messages) {
  size_t at = 0;
  while (at < messages.size()) {
    const uint8_t length = messages[at];
    // The minimum length keeps a zero byte from looping forever; both length tests must precede
    // the read of the second byte, which could otherwise lie past the end.
    if (length < kDataHeader || length > messages.size() - at || messages[at + 1] != 'B') {
      return false;
    }
    at += length;
  }
  return true;
}

}  // namespace

std::filesystem::path FreshEncodingPath(const std::filesystem::path& packages_folder,
                                        const std::string& package, const std::string& local_path) {
  return packages_folder / kFreshFolder / package /
         std::filesystem::path(local_path + kFreshSuffix);
}

bool WriteFreshEncoding(const std::filesystem::path& path, const uint8_t* data, size_t size,
                        const uint8_t digest[16], const LiteralCoding& coding, uint32_t coding_id,
                        std::string* error) {
  namespace fs = std::filesystem;
  std::error_code failure;
  fs::create_directories(path.parent_path(), failure);
  // The process id keeps two publishers of the same file from writing into one temporary.
  const fs::path temporary = path.string() + ".tmp" + std::to_string(getpid());
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  if (!out) {
    *error = "cannot create " + temporary.string();
    return false;
  }
  uint8_t header[kFreshHeaderSize] = {};
  // Holds the header's 56 bytes; the chunk count and message total aren't known until the encoder
  // finishes.
  out.write(reinterpret_cast<const char*>(header), sizeof(header));

  Replayer replayer(data, size);
  bool rebuilt = true;
  std::vector<uint8_t> chunk;
  uint64_t chunk_source_start = 0;
  uint32_t chunks = 0;
  uint64_t message_bytes = 0;
  const auto flush = [&]() {
    if (chunk.empty()) return;
    uint8_t chunk_header[kChunkHeaderSize];
    Put32(chunk_header, static_cast<uint32_t>(chunk.size()));
    // The difference covers just this chunk's messages. It can be 0 when the chunk holds only a
    // split payload, whose bytes count where the compressed message lands.
    Put32(chunk_header + 4, static_cast<uint32_t>(replayer.done() - chunk_source_start));
    Put32(chunk_header + 8, Crc(chunk.data(), chunk.size()));
    out.write(reinterpret_cast<const char*>(chunk_header), sizeof(chunk_header));
    out.write(reinterpret_cast<const char*>(chunk.data()),
              static_cast<std::streamsize>(chunk.size()));
    message_bytes += chunk.size();
    ++chunks;
    chunk_source_start = replayer.done();
    chunk.clear();
  };
  WriteFreshFileMessages(data, size, coding, [&](const uint8_t* m, size_t n) {
    // Flushing must come before the insert and Feed, or the new message's source bytes would count
    // in the old chunk. With 65,500 bytes held, a 100-byte message would make 65,600, over the
    // 65,536 limit, so it starts a new chunk.
    if (chunk.size() + n > kMaxChunkBytes) flush();
    chunk.insert(chunk.end(), m, m + n);
    rebuilt = rebuilt && replayer.Feed(m, n);
  });
  flush();
  // The size test catches messages that each match but stop short of the source's end.
  if (!rebuilt || replayer.done() != size) {
    out.close();
    fs::remove(temporary, failure);
    *error = "the encoding of " + path.string() + " does not rebuild its file";
    return false;
  }

  std::memcpy(header, kFreshMagic, 8);
  Put32(header + 8, kFreshVersion);
  Put32(header + 12, chunks);
  Put64(header + 16, size);
  std::memcpy(header + 24, digest, 16);
  Put64(header + 40, message_bytes);
  Put32(header + 48, coding_id);
  // Must follow every other field, since it covers bytes 0 to 51.
  Put32(header + 52, Crc(header, 52));
  out.seekp(0);
  out.write(reinterpret_cast<const char*>(header), sizeof(header));
  out.close();
  // Checked after close, which flushes the last bytes; stream errors persist, so this one test
  // also covers every earlier write.
  if (!out) {
    fs::remove(temporary, failure);
    *error = "cannot write " + temporary.string();
    return false;
  }
  fs::rename(temporary, path, failure);
  if (failure) {
    fs::remove(temporary, failure);
    *error = "cannot rename " + temporary.string() + " to " + path.string();
    return false;
  }
  return true;
}

const char* FreshStatusName(FreshStatus status) {
  switch (status) {
    case FreshStatus::kOk:
      return "ok";
    case FreshStatus::kEnd:
      return "end";
    case FreshStatus::kMissing:
      return "missing";
    case FreshStatus::kUnreadable:
      return "unreadable";
    case FreshStatus::kNotAnEncoding:
      return "not an encoding";
    case FreshStatus::kUnknownVersion:
      return "unknown version";
    case FreshStatus::kStale:
      return "stale";
    case FreshStatus::kDamaged:
      return "damaged";
  }
  return "?";
}

// Call once per reader: the running totals Next uses are not reset here.
FreshStatus FreshEncodingReader::Open(const std::filesystem::path& path, uint64_t size,
                                      const uint8_t digest[16]) {
  std::error_code failure;
  const bool exists = std::filesystem::exists(path, failure);
  const uint64_t length = exists ? std::filesystem::file_size(path, failure) : 0;
  // exists reports a missing file without an error code, which separates it from a lookup that
  // failed.
  if (!exists && !failure) return state_ = FreshStatus::kMissing;
  if (failure) return state_ = FreshStatus::kUnreadable;
  file_.open(path, std::ios::binary);
  if (!file_) return state_ = FreshStatus::kUnreadable;
  uint8_t header[kFreshHeaderSize];
  if (!file_.read(reinterpret_cast<char*>(header), sizeof(header))) {
    return state_ = FreshStatus::kNotAnEncoding;
  }
  // The CRC is tested before the version, so a damaged version field counts as not an encoding
  // rather than an unknown version.
  if (std::memcmp(header, kFreshMagic, 8) != 0 || Get32(header + 52) != Crc(header, 52)) {
    return state_ = FreshStatus::kNotAnEncoding;
  }
  if (Get32(header + 8) != kFreshVersion) return state_ = FreshStatus::kUnknownVersion;
  if (Get64(header + 16) != size || std::memcmp(header + 24, digest, 16) != 0) {
    return state_ = FreshStatus::kStale;
  }
  chunks_ = Get32(header + 12);
  source_size_ = size;
  message_bytes_ = Get64(header + 40);
  // Three chunks with 150,000 message bytes need 56 + 36 + 150,000 = 150,092 bytes. Widening to 64
  // bits keeps 12 times the chunk count from overflowing. Zero chunks is invalid because even an
  // empty source gives one.
  if (chunks_ == 0 ||
      length != kFreshHeaderSize + uint64_t{kChunkHeaderSize} * chunks_ + message_bytes_) {
    return state_ = FreshStatus::kDamaged;
  }
  return state_ = FreshStatus::kOk;
}

FreshStatus FreshEncodingReader::Next(std::vector<uint8_t>* messages, uint64_t* source_bytes) {
  if (state_ != FreshStatus::kOk) return state_;
  if (chunks_read_ == chunks_) {
    const bool whole = source_read_ == source_size_ && messages_read_ == message_bytes_;
    return state_ = whole ? FreshStatus::kEnd : FreshStatus::kDamaged;
  }
  uint8_t header[kChunkHeaderSize];
  if (!file_.read(reinterpret_cast<char*>(header), sizeof(header))) {
    return state_ = FreshStatus::kDamaged;
  }
  const uint32_t size = Get32(header);
  const uint32_t source = Get32(header + 4);
  // Comparing with what remains, not with a sum, avoids overflow and keeps both running totals
  // within the header's. It also limits the resize below to 64 KiB.
  if (size < kDataHeader || size > kMaxChunkBytes || size > message_bytes_ - messages_read_ ||
      source > source_size_ - source_read_) {
    return state_ = FreshStatus::kDamaged;
  }
  messages->resize(size);
  if (!file_.read(reinterpret_cast<char*>(messages->data()), size)) {
    return state_ = FreshStatus::kDamaged;
  }
  // On failure the caller's vector already holds the rejected bytes, so its content counts only
  // when the result is kOk.
  if (Crc(messages->data(), size) != Get32(header + 8) || !WholeMessages(*messages)) {
    return state_ = FreshStatus::kDamaged;
  }
  ++chunks_read_;
  messages_read_ += size;
  source_read_ += source;
  *source_bytes = source;
  return FreshStatus::kOk;
}

}  // namespace delta_server
