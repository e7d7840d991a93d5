// Decoder of the delta download's compressed blocks (format in delta/lz_format.h).
//
// One decoder serves one file: history, frequencies and tables carry over from block to
// block; each LzDecode call starts at a byte boundary and decodes exactly one block.
//
// Untrusted input never makes the decoder read outside its input or its history: it
// rejects a match distance of 0 or beyond the bytes produced so far, a group width above
// 8, a position beyond the symbol order, and output that does not fit.
#ifndef DELTA_LZ_DECODER_H_
#define DELTA_LZ_DECODER_H_

#include <cstdint>

#include "delta/lz_format.h"

struct LzDecoder {
  uint8_t history[lz::kHistorySize];  // ring; next byte at output_count % 65536
  uint32_t output_count;              // bytes produced since creation (wraps)
  uint32_t history_filled;            // bytes of history ever written, at most 65536
  lz::Model model;
  // The group code as a table: the next 12 input bits (4 group bits and at most 8 more)
  // give (code length << 9) | symbol, symbol 511 for a position beyond the order. Rebuilt
  // from the model at creation and after every table change.
  uint16_t lookup[1 << 12];
};

// A new decoder (history not cleared), or null when there is no memory.
LzDecoder* LzDecoderCreate();

// Decodes one block from `input` into `output`. True when the end-of-block symbol was
// reached: output_left and input_left are then decreased by the bytes produced and
// consumed (the block's last byte included). False on any failure (input ends first,
// output full, invalid code); the counts are then unchanged, but the decoder's history and
// statistics are no longer usable and the file must be abandoned.
bool LzDecode(LzDecoder* decoder, uint8_t* output, uint32_t& output_left, const uint8_t* input,
              uint32_t& input_left);

void LzDecoderFree(LzDecoder* decoder);

// The output room one message's blocks may need: n + n / 2 + 32.
constexpr uint32_t LzBound(uint32_t n) { return n + n / 2 + 32; }

#endif  // DELTA_LZ_DECODER_H_
