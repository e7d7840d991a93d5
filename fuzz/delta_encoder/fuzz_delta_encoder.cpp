// Fuzzes the package server's data messages for one literal run: byte 0 picks the literal
// coding (server, thorough, raw, or fast with tiny blocks and tables that change often),
// byte 1 the size of the pieces the run is written in and whether the run is repeated to
// reach the slice sizes where raw and compressed slices mix; the rest is the run. Whatever the
// input, the messages must be well formed and the installer's decoder must rebuild the run exactly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "delta/data_messages.h"
#include "delta/lz_decoder.h"

namespace {

delta_server::LiteralCoding CodingFor(uint8_t pick) {
  switch (pick % 4) {
    case 0:
      return delta_server::LiteralCoding::Server();
    case 1: {
      // Thorough's parse and widths with a shorter chain, so an input runs in milliseconds.
      delta_server::LiteralCoding coding = delta_server::LiteralCoding::Thorough();
      coding.encoder.max_chain = 64;
      return coding;
    }
    case 2:
      return delta_server::LiteralCoding::Raw();
    default: {
      delta_server::LiteralCoding coding;
      coding.encoder.max_block_bytes = 40;
      coding.encoder.max_block_output = 600;
      coding.encoder.table_interval = 64;
      coding.encoder.first_table_interval = 16;
      return coding;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const delta_server::LiteralCoding coding = CodingFor(data[0]);
  const size_t piece = 1 + data[1] * 509u;
  std::vector<uint8_t> run(data + 2, data + size);
  // Inputs stay as they are when byte 1 is even; otherwise they are repeated with a
  // changing byte so the run spans two slices, which may go different ways (not with the tiny
  // tables, whose many width choices would make an input take seconds).
  if (run.size() >= 64 && (data[1] & 1) != 0 && data[0] % 4 != 3) {
    const size_t original = run.size();
    const size_t target = delta_server::kSliceBytes + delta_server::kSliceBytes / 2;
    for (uint8_t round = 1; run.size() < target && round < 200; ++round) {
      for (size_t i = 0; i < original; ++i) run.push_back(static_cast<uint8_t>(run[i] + round));
    }
  }

  std::vector<uint8_t> wire;
  delta_server::DataMessageWriter writer(coding, [&](const uint8_t* m, size_t n) {
    if (n < 7 || n > 255 || m[0] != n || m[1] != 'B') __builtin_trap();
    wire.insert(wire.end(), m, m + n);
  });
  for (size_t done = 0; done < run.size();) {
    const size_t n = run.size() - done < piece ? run.size() - done : piece;
    writer.WriteLiteral(run.data() + done, n);
    done += n;
  }
  writer.EndStep(-1);

  LzDecoder* decoder = LzDecoderCreate();
  if (decoder == nullptr) return 0;
  std::vector<uint8_t> out, pending, buffer(LzBound(1024));
  for (size_t at = 0; at < wire.size();) {
    const uint8_t* m = wire.data() + at;
    at += m[0];
    if (m[2] == 'S') {
      pending.assign(m + 7, m + m[0]);
      continue;
    }
    if (m[2] != 'C') {
      out.insert(out.end(), m + 7, m + m[0]);
      continue;
    }
    pending.insert(pending.end(), m + 7, m + m[0]);
    const uint8_t* in = pending.data();
    uint32_t in_left = static_cast<uint32_t>(pending.size());
    while (in_left > 0) {
      uint32_t room = static_cast<uint32_t>(buffer.size());
      const uint32_t before = in_left;
      if (!LzDecode(decoder, buffer.data(), room, in, in_left)) __builtin_trap();
      out.insert(out.end(), buffer.begin(), buffer.end() - room);
      in += before - in_left;
    }
    pending.clear();
  }
  LzDecoderFree(decoder);
  if (out != run) __builtin_trap();
  return 0;
}
