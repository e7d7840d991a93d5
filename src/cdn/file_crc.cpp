/*
 * Computes a file's CRC-32 by feeding it through zlib in pieces, and compares it with the number
 * decoded from the first line of a companion file named with an added ".crc". If either file can't
 * be opened, the comparison fails.
 */
#include "cdn/file_crc.h"

#include <zlib.h>

#include <string>

#include "cdn/protected_text.h"
#include "library/stream.h"

bool FileCrc32(const Library::String& path, uint32_t* crc) {
  *crc = 0;
  Library::ScopedFileRecord file(Library::FileOpen(path.Text(), Library::kFileRead));
  if (!file) return false;
  uLong running = crc32(0L, Z_NULL, 0);
  unsigned char chunk[4096];
  for (;;) {
    const int32_t got = Library::FileRead(file.get(), chunk, sizeof(chunk));
    if (got < 1) break;
    running = crc32(running, chunk, static_cast<uInt>(got));
  }
  *crc = static_cast<uint32_t>(running);
  return true;
}

bool CheckFileAgainstCrcFile(const Library::String& path) {
  uint32_t actual = 0;
  if (!FileCrc32(path, &actual)) return false;
  Library::String crc_path = path;
  crc_path += Library::String(L".crc");
  Library::ScopedFileRecord file(Library::FileOpen(crc_path.Text(), Library::kFileRead));
  if (!file) return false;
  // The first line, as the C runtime's line reader with a 64-byte buffer gives it.
  char line[64];
  // One byte less than the buffer, so that the terminator fits at line[63] even when no line end
  // is found.
  const int32_t got = Library::FileRead(file.get(), line, 63);
  file.reset();
  const int32_t length = got > 0 ? got : 0;
  int32_t end = 0;
  while (end < length && line[end] != '\n' && line[end] != 0) ++end;
  line[end] = 0;
  Library::String text(line);
  text.Trim();
  return DecodeProtectedNumber(text) == actual;
}
