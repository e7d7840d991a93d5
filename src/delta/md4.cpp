/*
 * Computes MD4 over a message whose length is counted in bits. Begin sets the starting words,
 * Update and UpdatePieces mix in 64-byte pieces, and an Update with fewer than 512 bits pads,
 * appends the length and sets done. The mixing is all in ProcessPieces, which knows nothing of the
 * length; AddLength keeps that count for the padding. Digest runs the whole sequence over one
 * buffer.
 */
#include "delta/md4.h"

#include <cstring>

namespace Md4 {
namespace {

// Built from single bytes, so neither the host's byte order nor the alignment of p matters. The
// casts come first because a high byte shifted left by 24 could overflow a signed int.
inline uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// s must lie in 1..31, since a shift by 32 is undefined; the rounds use 3 to 19.
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

#define MD4_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD4_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD4_R1(a, b, c, d, k, s) a = Rotl(a + x[k] + MD4_F(b, c, d), s)
// G(b, c, d) = (b & c) | (d & (b | c)); its two parts (b & c) and (d & (b ^ c)) share no
// bit, so they are added separately, which shortens the dependency chain.
#define MD4_R2(a, b, c, d, k, s) \
  a = Rotl(a + x[k] + 0x5A827999u + ((b) & (c)) + ((d) & ((b) ^ (c))), s)
#define MD4_R3(a, b, c, d, k, s) a = Rotl(a + x[k] + 0x6ED9EBA1u + MD4_H(b, c, d), s)

// Processes `count` consecutive 64-byte pieces, keeping the state in registers between them.
void ProcessPieces(uint32_t state[4], const uint8_t* piece, size_t count) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; count != 0; --count, piece += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Load32(piece + 4 * i);
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    // Each step overwrites one word and the next step reads it, so the order is fixed. Turning the
    // arguments by one place saves moving values between the variables.
    MD4_R1(a, b, c, d, 0, 3);
    MD4_R1(d, a, b, c, 1, 7);
    MD4_R1(c, d, a, b, 2, 11);
    MD4_R1(b, c, d, a, 3, 19);
    MD4_R1(a, b, c, d, 4, 3);
    MD4_R1(d, a, b, c, 5, 7);
    MD4_R1(c, d, a, b, 6, 11);
    MD4_R1(b, c, d, a, 7, 19);
    MD4_R1(a, b, c, d, 8, 3);
    MD4_R1(d, a, b, c, 9, 7);
    MD4_R1(c, d, a, b, 10, 11);
    MD4_R1(b, c, d, a, 11, 19);
    MD4_R1(a, b, c, d, 12, 3);
    MD4_R1(d, a, b, c, 13, 7);
    MD4_R1(c, d, a, b, 14, 11);
    MD4_R1(b, c, d, a, 15, 19);

    MD4_R2(a, b, c, d, 0, 3);
    MD4_R2(d, a, b, c, 4, 5);
    MD4_R2(c, d, a, b, 8, 9);
    MD4_R2(b, c, d, a, 12, 13);
    MD4_R2(a, b, c, d, 1, 3);
    MD4_R2(d, a, b, c, 5, 5);
    MD4_R2(c, d, a, b, 9, 9);
    MD4_R2(b, c, d, a, 13, 13);
    MD4_R2(a, b, c, d, 2, 3);
    MD4_R2(d, a, b, c, 6, 5);
    MD4_R2(c, d, a, b, 10, 9);
    MD4_R2(b, c, d, a, 14, 13);
    MD4_R2(a, b, c, d, 3, 3);
    MD4_R2(d, a, b, c, 7, 5);
    MD4_R2(c, d, a, b, 11, 9);
    MD4_R2(b, c, d, a, 15, 13);

    MD4_R3(a, b, c, d, 0, 3);
    MD4_R3(d, a, b, c, 8, 9);
    MD4_R3(c, d, a, b, 4, 11);
    MD4_R3(b, c, d, a, 12, 15);
    MD4_R3(a, b, c, d, 2, 3);
    MD4_R3(d, a, b, c, 10, 9);
    MD4_R3(c, d, a, b, 6, 11);
    MD4_R3(b, c, d, a, 14, 15);
    MD4_R3(a, b, c, d, 1, 3);
    MD4_R3(d, a, b, c, 9, 9);
    MD4_R3(c, d, a, b, 5, 11);
    MD4_R3(b, c, d, a, 13, 15);
    MD4_R3(a, b, c, d, 3, 3);
    MD4_R3(d, a, b, c, 11, 9);
    MD4_R3(c, d, a, b, 7, 11);
    MD4_R3(b, c, d, a, 15, 15);

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

void ProcessPiece(uint32_t state[4], const uint8_t* piece) { ProcessPieces(state, piece, 1); }

#undef MD4_F
#undef MD4_H
#undef MD4_R1
#undef MD4_R2
#undef MD4_R3

// Adds `bits` to the little-endian 64-bit counter.
void AddLength(uint8_t length[8], uint64_t bits) {
  // The carry starts as the whole addend and loses one byte per turn. Adding 512 to a stored 512
  // writes 0 to byte 0, carries 2, and makes byte 1 equal 4, which is 1024.
  uint64_t carry = bits;
  for (int i = 0; i < 8 && carry != 0; ++i) {
    carry += length[i];
    length[i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
}

}  // namespace

void Begin(Context* context) {
  context->state[0] = 0x67452301u;
  context->state[1] = 0xEFCDAB89u;
  context->state[2] = 0x98BADCFEu;
  context->state[3] = 0x10325476u;
  std::memset(context->length, 0, sizeof(context->length));
  context->done = false;
}

void Update(Context* context, const uint8_t* data, uint32_t bits) {
  if (context->done) return;
  // Counted before the piece is built, so the appended length includes the final bits.
  AddLength(context->length, bits);
  if (bits > 512) return;
  if (bits == 512) {
    ProcessPiece(context->state, data);
    return;
  }
  // The final piece: `bits` message bits, one 1 bit, zeros, then the bit count.
  uint8_t piece[64] = {};
  const uint32_t whole = bits >> 3;
  const uint32_t partial = bits & 7;
  const uint32_t copied = whole + (partial != 0 ? 1 : 0);
  if (copied != 0) std::memcpy(piece, data, copied);
  const uint8_t mask = static_cast<uint8_t>(0x80u >> partial);
  // With 3 bits in the last byte the mask is 0x10: the OR sets the end bit and the AND clears the
  // four bits below it. With no partial byte the result is 0x80.
  piece[whole] = static_cast<uint8_t>((piece[whole] | mask) & ~(mask - 1));
  // The length needs bytes 56 to 63. An end bit in byte 55 leaves room; from byte 56 on, the
  // length goes into a second piece of zeros.
  if (whole > 55) {
    ProcessPiece(context->state, piece);
    std::memset(piece, 0, sizeof(piece));
  }
  std::memcpy(piece + 56, context->length, 8);
  ProcessPiece(context->state, piece);
  context->done = true;
}

void UpdatePieces(Context* context, const uint8_t* data, size_t pieces) {
  if (context->done || pieces == 0) return;
  AddLength(context->length, static_cast<uint64_t>(pieces) * 512);
  ProcessPieces(context->state, data, pieces);
}

void Digest(const uint8_t* data, size_t size, uint32_t digest[4]) {
  Context context;
  Begin(&context);
  const size_t pieces = size / 64;
  UpdatePieces(&context, data, pieces);
  // At most 63 bytes remain, or 504 bits, so this call finishes the digest even when size is 0 or
  // a multiple of 64.
  Update(&context, data + pieces * 64, static_cast<uint32_t>((size - pieces * 64) * 8));
  std::memcpy(digest, context.state, sizeof(context.state));
}

}  // namespace Md4
