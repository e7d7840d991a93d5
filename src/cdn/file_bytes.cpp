/*
 * Reads a file in pieces of up to 4096 bytes until it ends or the caller's cap is reached; a
 * longer file is cut there and still succeeds.
 */
#include "cdn/file_bytes.h"

#include "library/stream.h"

bool ReadFileBytes(const Library::String& path, uint32_t max_bytes, std::vector<uint8_t>* bytes) {
  bytes->clear();
  Library::ScopedFileRecord file(Library::FileOpen(path.Text(), Library::kFileRead));
  if (!file) return false;
  uint8_t chunk[4096];
  while (bytes->size() < max_bytes) {
    const uint32_t room = max_bytes - static_cast<uint32_t>(bytes->size());
    // With max_bytes at 5000 the requests are 4096, then 904.
    const int32_t wanted = static_cast<int32_t>(room < sizeof(chunk) ? room : sizeof(chunk));
    const int32_t got = Library::FileRead(file.get(), chunk, wanted);
    if (got == -1) break;  // end of file
    if (got <= 0) {
      bytes->clear();
      return false;
    }
    bytes->insert(bytes->end(), chunk, chunk + got);
  }
  return true;
}
