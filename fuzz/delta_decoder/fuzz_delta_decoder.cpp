// Fuzzes the compressed-block decoder with untrusted server input: the first byte picks the
// output room of each call, the rest is decoded block after block, as the delta session
// does for one file, until a call fails or the input is used up. The decoder must never read
// outside its input or history nor write outside its output.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "delta/lz_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t room = data[0] < 128 ? LzBound(1024) : 1u + data[0] * 4u;
  LzDecoder* decoder = LzDecoderCreate();
  if (decoder == nullptr) return 0;
  // Exactly `room` bytes, so any write past it is caught.
  std::vector<uint8_t> output(room);
  const uint8_t* input = data + 1;
  uint32_t input_left = static_cast<uint32_t>(size - 1);
  while (input_left > 0) {
    uint32_t output_left = room;
    const uint32_t before = input_left;
    std::vector<uint8_t> block(input, input + input_left);  // exact-size copy of the rest
    if (!LzDecode(decoder, output.data(), output_left, block.data(), input_left)) break;
    if (input_left >= before || output_left > room) __builtin_trap();
    input += before - input_left;
  }
  LzDecoderFree(decoder);
  return 0;
}
