// The compressed data format of the delta download: an LZ77 stream with a 64 KiB history
// over 274 symbols, coded by an adaptive group code. Shared by the decoder (installer) and
// the encoder (package server), which must hold the same model at every symbol.
//
// Symbols:
//   0..255    literal byte
//   256..263  match, length code L = symbol - 256
//   264..271  match, L = base + extra bits (kLengthExtraBits / kLengthBase below)
//   272       new code table: the group widths follow in the stream
//   273       end of block
// A match copies L + 4 bytes (4..521) from the history.
//
// Code word: group k in 4 bits, then (position - base[k]) in width[k] bits, MSB first; the
// symbol is order[position]. Bits are taken MSB first from each byte.
//
// Match after its length: 3 bits distance class c, then 8 high bits h and e + 1 low bits l
// (e = kDistanceExtra[c]): distance = ((h << (e + 1)) | l) + kDistanceBase[c] * 512.
// A distance counts back from the next output position; 1 is the last byte produced.
//
// Table change (272): every symbol's frequency was counted as it was coded (272 and 273
// included). The order is rebuilt by sorting (frequency, symbol) highest first, then every
// frequency is halved. Then for k = 0..15 the stream holds (width[k] - width[k-1]) 0 bits
// and a 1 bit (width[-1] = 0); base[k] = sum of 2^width over the groups before k.
//
// Block: symbols up to and including 273, padded with 0 bits to a whole byte. Model and
// history carry over from block to block of one file.
#ifndef DELTA_LZ_FORMAT_H_
#define DELTA_LZ_FORMAT_H_

#include <cstdint>

namespace lz {

constexpr int kSymbolCount = 274;
constexpr int kFirstMatchSymbol = 256;
constexpr int kFirstExtraLengthSymbol = 264;
constexpr int kNewTableSymbol = 272;
constexpr int kEndOfBlockSymbol = 273;
constexpr int kGroupCount = 16;
constexpr int kGroupBits = 4;
constexpr int kMaxWidth = 8;  // widths above this are invalid input
constexpr int kMinMatch = 4;
constexpr int kMaxMatch = 521;
constexpr uint32_t kHistorySize = 65536;
constexpr uint32_t kMaxDistance = 65535;
constexpr int kDistanceClassBits = 3;

// Length codes 264..271: extra bits and base of L.
constexpr uint8_t kLengthExtraBits[8] = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr uint16_t kLengthBase[8] = {8, 10, 14, 22, 38, 70, 134, 262};

// Distance classes 0..7: extra count e (the low part has e + 1 bits) and base (x 512).
constexpr uint8_t kDistanceExtra[8] = {0, 0, 1, 2, 3, 4, 5, 6};
constexpr uint16_t kDistanceBase[8] = {0, 1, 2, 4, 8, 16, 32, 64};

// The adaptive model both sides keep: frequencies, symbol order and the group table.
struct Model {
  int16_t frequency[kSymbolCount];
  uint16_t order[kSymbolCount];
  uint8_t width[kGroupCount];
  uint16_t base[kGroupCount + 1];  // base[16] = positions covered by all groups

  // The state at the start of a file: zero frequencies, the initial order and widths.
  void Reset();
  // Counts one coded symbol (16-bit wrap-around).
  void Count(int symbol) {
    frequency[symbol] = static_cast<int16_t>(static_cast<uint16_t>(frequency[symbol]) + 1);
  }
  // Sorts the order by (frequency, symbol), highest first, then halves every frequency.
  void RebuildOrder();
  // Sets the widths (non-decreasing, each at most kMaxWidth) and computes the bases.
  void SetWidths(const uint8_t widths[kGroupCount]);
};

}  // namespace lz

#endif  // DELTA_LZ_FORMAT_H_
