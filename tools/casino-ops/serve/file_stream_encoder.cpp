/*
 * Encodes a file, or what remains of it past a resume offset, as messages that refer to blocks in
 * the job's checksum list or carry literal bytes. A caller takes FileStart once, then calls Next
 * until it returns something other than kMore; each call handles about one slice and appends to
 * the caller's buffer. Raw and compressed forms are built side by side until enough literals have
 * been seen to pick the smaller. A fresh encoding, when supplied, bypasses the matching and is
 * relayed chunk by chunk.
 */
#include "file_stream_encoder.h"

#include <algorithm>

#include "delta/delta_protocol.h"

namespace casino_ops {
namespace dp = delta_protocol;

// A resume offset beyond the file is clamped, leaving an empty remainder: for a file of 1000
// bytes, resume 300 leaves 700 and resume 1200 leaves 0. A slice is never smaller than one block.
FileStreamEncoder::FileStreamEncoder(EncodeJob job, uint64_t file_size, Reader read, size_t slice,
                                     bool may_compress)
    : job_(std::move(job)),
      read_(std::move(read)),
      slice_(std::max<size_t>(slice, delta_server::kBlockSize)),
      file_size_(file_size),
      size_(file_size - std::min<uint64_t>(job_.resume, file_size)),
      mode_(may_compress ? kUndecided : kRaw) {}

// Announces the size of the whole file, even when a resume offset shortens what follows.
std::vector<uint8_t> FileStreamEncoder::FileStart() const {
  return dp::BuildFileStart(static_cast<uint32_t>(file_size_));
}

// Call it before the first Next: from then on Next only relays the reader's chunks and no longer
// touches the matcher.
void FileStreamEncoder::UseFreshEncoding(
    std::unique_ptr<delta_server::FreshEncodingReader> reader) {
  fresh_ = std::move(reader);
  mode_ = kCompressed;
}

FileStreamEncoder::Status FileStreamEncoder::Next(std::vector<uint8_t>* out) {
  if (fresh_ != nullptr) {
    std::vector<uint8_t> chunk;
    uint64_t source_bytes = 0;
    const delta_server::FreshStatus status = fresh_->Next(&chunk, &source_bytes);
    if (status == delta_server::FreshStatus::kEnd) return Status::kDone;
    if (status != delta_server::FreshStatus::kOk) {
      fresh_failed_ = true;
      return Status::kReadFailed;
    }
    literal_bytes_ += source_bytes;
    out->insert(out->end(), chunk.begin(), chunk.end());
    // With three chunks, the first two calls return here and the third goes on to the check below.
    if (++fresh_chunks_ < fresh_->ChunkCount()) return Status::kMore;
    // The last chunk goes out with the end, once the reader has checked the totals.
    if (fresh_->Next(&chunk, &source_bytes) == delta_server::FreshStatus::kEnd) {
      return Status::kDone;
    }
    fresh_failed_ = true;
    return Status::kReadFailed;
  }
  if (matcher_ == nullptr) {
    // Built here rather than in the constructor: the index of a large checksum list is
    // work for the caller's worker thread.
    matcher_ = std::make_unique<delta_server::BlockMatcher>(job_.blocks, size_, slice_);
    // The writers keep pointers to this object's two output buffers, so the encoder must stay at
    // its address once they exist.
    auto sink = [](std::vector<uint8_t>* to) {
      return
          [to](const uint8_t* message, size_t n) { to->insert(to->end(), message, message + n); };
    };
    if (mode_ == kUndecided) {
      compressed_writer_ =
          std::make_unique<delta_server::DataMessageWriter>(true, sink(&compressed_out_));
    }
    raw_writer_ = std::make_unique<delta_server::DataMessageWriter>(false, sink(&raw_out_));
  }
  // Positions here and in the matcher count from the resume offset, not from the start of the
  // file.
  until_ = std::min(size_, until_ + slice_);
  // Keep only what the matcher still needs, then read up to one window past the slice.
  const uint64_t needed = matcher_->NeededFrom();
  if (needed > held_start_) {
    // If held_ starts at 0 with 7000 bytes and the matcher needs data from 5000 on, 5000 bytes go
    // and held_start_ becomes 5000.
    const uint64_t drop = std::min<uint64_t>(needed - held_start_, held_.size());
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(drop));
    held_start_ += drop;
  }
  const uint64_t want_end = std::min(size_, until_ + delta_server::kBlockSize + 1);
  const uint64_t have_end = held_start_ + held_.size();
  if (want_end > have_end) {
    const size_t old = held_.size();
    held_.resize(static_cast<size_t>(want_end - held_start_));
    // Adding the resume offset turns the position into a file offset: resume 300 and have_end 5000
    // read from 5300. The new bytes land behind those kept.
    if (!read_(job_.resume + have_end, held_.data() + old,
               static_cast<size_t>(want_end - have_end))) {
      return Status::kReadFailed;
    }
  }
  std::vector<delta_server::DeltaStep> steps;
  matcher_->Advance(held_.data(), held_start_, held_start_ + held_.size(), until_, &steps);
  // Each step is a copy because its literal offset is rebased to an index into held_: position
  // 5200 with held_start_ 5000 becomes 200.
  for (delta_server::DeltaStep step : steps) {
    literal_bytes_ += step.literal_size;
    if (step.block >= 0) ++block_references_;
    step.literal_offset -= held_start_;
    if (mode_ != kRaw) compressed_writer_->Write(held_.data(), step);
    if (mode_ != kCompressed) raw_writer_->Write(held_.data(), step);
  }
  const bool done = matcher_->Done();
  if (done) {
    const auto* writer = mode_ == kCompressed ? compressed_writer_.get() : raw_writer_.get();
    // The client moves on only after a data message: give an empty remainder one.
    if (writer->MessageCount() == 0) {
      // Both buffers get the message because the choice between them may still be open; only one
      // of them is sent.
      const dp::Bytes empty = dp::BuildData(dp::kDataRaw, -1, nullptr, 0);
      raw_out_.insert(raw_out_.end(), empty.begin(), empty.end());
      compressed_out_.insert(compressed_out_.end(), empty.begin(), empty.end());
    }
  }
  if (mode_ == kUndecided) {
    // Sending these messages now does not commit to a form, so the choice stays open until
    // literals appear or the file ends.
    if (literal_bytes_ == 0) {
      // Block references only so far: both are the same bytes.
      compressed_out_.clear();
      if (done) mode_ = kRaw;
    } else if (done || literal_bytes_ >= kDecideAfterLiterals) {
      // Both buffers cover the same steps, so their sizes compare directly; a tie goes to raw. The
      // loser's buffer and writer are released, and later calls feed only the winner.
      mode_ = compressed_out_.size() < raw_out_.size() ? kCompressed : kRaw;
      (mode_ == kCompressed ? raw_out_ : compressed_out_) = std::vector<uint8_t>();
      (mode_ == kCompressed ? raw_writer_ : compressed_writer_).reset();
    } else {
      return Status::kMore;  // both held until the choice
    }
  }
  // Still undecided at this point means no literals yet, and the raw buffer is the one kept for
  // that case.
  std::vector<uint8_t>& produced = mode_ == kCompressed ? compressed_out_ : raw_out_;
  out->insert(out->end(), produced.begin(), produced.end());
  produced.clear();
  if (done) {
    held_.clear();
    held_.shrink_to_fit();
  }
  return done ? Status::kDone : Status::kMore;
}

// Keeps a pointer to the file entry, which must outlive the reader. An empty source means the
// content is in memory; either way a size that differs from the recorded one fails.
bool ServedFileReader::Open(const ServedFile& file) {
  file_ = &file;
  if (file.source.empty()) return file.bytes.size() == file.size;
  stream_.reset(std::fopen(file.source.c_str(), "rb"));
  if (stream_ == nullptr || fseeko(stream_.get(), 0, SEEK_END) != 0) return false;
  return static_cast<uint64_t>(ftello(stream_.get())) == file.size;
}

// Fills the whole range or returns false, including before Open. A file cut short after Open shows
// up as a short fread.
bool ServedFileReader::Read(uint64_t offset, uint8_t* to, size_t size) {
  if (file_ == nullptr || offset + size > file_->size) return false;
  if (file_->source.empty()) {
    std::copy_n(file_->bytes.data() + offset, size, to);
    return true;
  }
  if (stream_ == nullptr || fseeko(stream_.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
    return false;
  }
  return std::fread(to, 1, size, stream_.get()) == size;
}

// Runs the encoder to its end over content in memory. The reader callback cannot fail, so the loop
// ends with kDone, and the counters are read only after that, when they are final.
EncodeResult EncodeFile(const std::vector<uint8_t>& content, const EncodeJob& job) {
  EncodeResult result;
  FileStreamEncoder encoder(job, content.size(),
                            [&content](uint64_t offset, uint8_t* to, size_t size) {
                              std::copy_n(content.data() + offset, size, to);
                              return true;
                            });
  result.messages = encoder.FileStart();
  while (encoder.Next(&result.messages) == FileStreamEncoder::Status::kMore) {
  }
  result.block_references = encoder.block_references();
  result.literal_bytes = encoder.literal_bytes();
  result.compressed = encoder.compressed();
  return result;
}

}  // namespace casino_ops
