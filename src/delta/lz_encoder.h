// The package server's encoder of the delta download's compressed blocks (format in
// delta/lz_format.h; the installer holds only the decoder).
//
// Producer rules the decoder depends on, all kept here:
//   - the same frequencies (every emitted symbol counted, 272 and 273 included) and the
//     same rebuild right after emitting 272 with the old table;
//   - a table change at least every `table_interval` (at most 4096) symbols, group widths
//     non-decreasing and at most 8, covering all 274 positions;
//   - every block ends with 273 and is padded with 0 bits to a whole byte;
//   - no distance 0 and no distance beyond the history written for this file.
//
// Blocks are sized for the session's data messages: at most `max_block_bytes` compressed
// (two message payloads) and at most `max_block_output` decoded (the client's decode
// buffer). Each EncodeRun ends its last block exactly at the end of the run, so a block
// reference can follow it in the same message.
//
// Parsing: hash chains over a 64 KiB history with lazy matching; literal and match costs
// are taken from the current code table. At a table change the widths are chosen by a
// small dynamic program over the symbols the parser has already queued for the next table.
//
// Two presets: Thorough() (long chains, lazy matching repeated while it pays, the widths
// chosen anew at every table change), what `publish` spends on encodings written once; and
// Fast() (short chains, one step of lazy matching, the positions inside long matches left
// out of the chains, the widths chosen every 16th table change and kept in between), what
// the package server spends while a client waits. Both write the same format.
#ifndef CASINO_OPS_DELTA_LZ_ENCODER_H_
#define CASINO_OPS_DELTA_LZ_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "delta/lz_decoder.h"
#include "delta/lz_format.h"

struct LzEncoderOptions {
  uint32_t max_block_output = LzBound(1024);  // decoded bytes per block
  uint32_t max_block_bytes = 2 * 248;         // compressed bytes per block
  uint32_t table_interval = 4096;             // symbols per code table (at most 4096)
  uint32_t first_table_interval = 256;        // first tables of a file adapt sooner
  uint32_t max_chain = 4096;                  // hash chain steps per search
  uint32_t nice_length = 258;                 // a match this long ends the search
  uint32_t good_length = 32;                  // a search to beat this long a match walks 1/4
  uint32_t lazy_steps = UINT32_MAX;           // deferrals of a match by one byte, in a row
  uint32_t insert_limit = UINT32_MAX;         // longer matches leave their positions out
  uint32_t width_period = 1;                  // table changes per choice of the widths

  // The present defaults: the smallest output, at about 10 MB/s.
  static LzEncoderOptions Thorough() { return LzEncoderOptions(); }
  // Within a few per cent of Thorough's size at several times its speed.
  static LzEncoderOptions Fast() {
    LzEncoderOptions options;
    options.max_chain = 10;
    options.nice_length = 48;
    options.good_length = 8;
    options.lazy_steps = 1;
    options.insert_limit = 16;
    options.width_period = 16;
    return options;
  }
};

class LzEncoder {
 public:
  // Called once per finished block: the block's bytes and the bytes it decodes to.
  using BlockSink = std::function<void(const uint8_t* block, size_t size, size_t decoded)>;

  explicit LzEncoder(const LzEncoderOptions& options = LzEncoderOptions());
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;

  // Encodes `size` bytes that follow everything encoded before (one file's literal data) as
  // complete blocks handed to sink; the last block ends with the data. No block for size 0.
  void EncodeRun(const uint8_t* data, size_t size, const BlockSink& sink);

  // One block that decodes to nothing (its end symbol alone), as a server that
  // compresses every file may send for an empty one.
  void EncodeEmptyBlock(const BlockSink& sink);

  // Total symbols and table changes emitted so far (for tests and reports).
  uint64_t SymbolCount() const { return symbols_; }
  uint64_t TableChanges() const { return table_changes_; }

 private:
  struct Token {
    uint16_t length;  // 0 for a literal
    uint16_t value;   // the literal byte, or the match distance
  };

  // Parsing.
  void AppendToWindow(const uint8_t* data, size_t size);
  void Slide();
  void InsertUpTo(uint32_t position);
  uint32_t FindMatch(uint32_t position, uint32_t better_than, uint32_t* distance);
  void Parse();
  uint32_t LiteralBits(uint32_t position, uint32_t count) const;
  uint32_t MatchBits(uint32_t length, uint32_t distance) const;

  // Coding.
  void CodeTokens(bool all);
  void CodeToken(Token token);
  bool TableChangeDue() const;
  void ChangeTable();
  void ChooseWidths(const lz::Model& next, uint8_t widths[lz::kGroupCount]) const;
  void BuildCodes();
  void PutBits(uint32_t value, uint32_t count);
  void PutSymbol(int symbol);
  void PutMatch(uint32_t length, uint32_t distance);
  uint32_t MatchSymbolBits(uint32_t length, uint32_t distance) const;
  void FinishBlock();

  LzEncoderOptions options_;
  const BlockSink* sink_ = nullptr;

  std::vector<uint8_t> window_;
  uint32_t window_size_ = 0;  // bytes present
  uint32_t parsed_ = 0;       // next position to parse
  uint32_t inserted_ = 0;     // next position to enter into the hash chains
  std::vector<int32_t> head_;
  std::vector<int32_t> prev_;

  std::vector<Token> queue_;
  size_t queue_head_ = 0;

  lz::Model model_;
  uint16_t code_[lz::kSymbolCount];
  uint8_t code_bits_[lz::kSymbolCount];
  uint32_t since_table_ = 0;
  uint32_t current_interval_;
  uint32_t tables_since_widths_ = 0;  // table changes since the widths were last chosen
  uint64_t symbols_ = 0;
  uint64_t table_changes_ = 0;

  std::vector<uint8_t> block_;
  uint64_t bit_buffer_ = 0;
  uint32_t bit_count_ = 0;     // bits in bit_buffer_
  uint32_t block_bits_ = 0;    // bits in the block so far
  uint32_t block_output_ = 0;  // bytes the block decodes to so far
  bool block_open_ = false;
};

#endif  // CASINO_OPS_DELTA_LZ_ENCODER_H_
