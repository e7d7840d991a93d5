#include "delta/file_digest.h"

#include <cstring>

#include "delta/md4.h"
#include "library/stream.h"

namespace {
// Read in large pieces; MD4 still takes them 64 bytes at a time, so the digest is the same
// as reading 64 bytes per call.
constexpr int kReadSize = 64 * 1024;
}  // namespace

bool FileDigest(const Library::String& path, uint32_t digest[4]) {
  Library::FileStream stream;
  if (!stream.Open(path.Text(), Library::kStreamRead)) return false;
  static thread_local uint8_t buffer[kReadSize];
  Md4::Context context;
  Md4::Begin(&context);
  int pending = 0;  // bytes in buffer not yet given to MD4 (fewer than 64)
  bool ok = true;
  for (;;) {
    const int got = stream.Read(buffer + pending, kReadSize - pending);
    if (got == 0) {
      ok = false;  // a read failure
      break;
    }
    if (got < 0) break;  // end of file
    const int available = pending + got;
    const int offset = available / 64 * 64;
    Md4::UpdatePieces(&context, buffer, static_cast<size_t>(available / 64));
    pending = available - offset;
    if (pending != 0) std::memmove(buffer, buffer + offset, pending);
  }
  stream.Close();
  if (!ok) return false;
  Md4::Update(&context, buffer, static_cast<uint32_t>(pending) * 8);
  std::memcpy(digest, context.state, sizeof(context.state));
  return true;
}
