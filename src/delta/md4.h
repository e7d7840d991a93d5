// The MD4 engine (RFC 1320) behind the block digests and the file digest, with an
// interface that counts in bits.
//
// Use: Begin, then Update with each whole 64-byte piece as 512 bits, then one Update with
// fewer than 512 bits (0 included) for the final piece, which pads and finishes. The four
// state words are then the digest; written little-endian they are the standard 16-byte MD4
// digest of the bytes given.
//
// Update with exactly 512 bits processes one 64-byte piece. Update with fewer bits finishes:
// it copies the bytes holding those bits, keeps the given bits of a partial last byte, sets
// the bit after the last message bit, clears the rest, appends the 64-bit bit count (least
// significant byte first) and takes one more piece when more than 55 bytes are occupied.
// Update with more than 512 bits only advances the bit count. Once finished, every Update
// is ignored.
#ifndef DELTA_MD4_H_
#define DELTA_MD4_H_

#include <cstddef>
#include <cstdint>

namespace Md4 {

struct Context {
  uint32_t state[4];  // A, B, C, D
  uint8_t length[8];  // message length in bits, least significant byte first
  bool done;
};

void Begin(Context* context);
void Update(Context* context, const uint8_t* data, uint32_t bits);

// The same as Update with 512 bits for each of `pieces` consecutive 64-byte pieces, faster.
void UpdatePieces(Context* context, const uint8_t* data, size_t pieces);

// Convenience for whole buffers: the MD4 of `size` bytes, as the four state words.
void Digest(const uint8_t* data, size_t size, uint32_t digest[4]);

}  // namespace Md4

#endif  // DELTA_MD4_H_
