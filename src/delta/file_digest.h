// FileDigest: the MD4 of a whole file, used to check staged and installed files.
#ifndef DELTA_FILE_DIGEST_H_
#define DELTA_FILE_DIGEST_H_

#include <cstdint>

#include "library/string.h"

// True with the four MD4 state words of the file's bytes in digest. False when the file
// can't be opened for reading, or when a read fails part way (a digest of part of a file
// is never reported as the file's).
bool FileDigest(const Library::String& path, uint32_t digest[4]);

#endif  // DELTA_FILE_DIGEST_H_
