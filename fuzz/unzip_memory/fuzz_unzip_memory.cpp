// Fuzzes UnzipFileFromMemory on arbitrary archive bytes: it must never read
// outside them, never produce more than its cap, and on success hand back
// exactly the bytes whose CRC-32 it reports.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "library/string.h"
#include "unzip/zip_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t kCap = 1 << 20;
  std::vector<uint8_t> out;
  uint32_t crc = 0;
  const MemoryUnzip result =
      UnzipFileFromMemory(data, size, Library::String(L"file.bin"), kCap, &out, &crc);
  if (result == MemoryUnzip::kOk) {
    if (out.size() > kCap) abort();
    const uint32_t actual = static_cast<uint32_t>(
        ::crc32(::crc32(0L, Z_NULL, 0), out.data(), static_cast<uInt>(out.size())));
    if (actual != crc) abort();
  } else if (!out.empty()) {
    abort();
  }
  return 0;
}
