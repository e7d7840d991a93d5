// The file-system seam: the few OS calls the library's file and tree code needs.
//
// On Windows these are the wide Win32 calls (CreateFileW, ReadFile, WriteFile,
// SetFilePointerEx, CreateDirectoryW, RemoveDirectoryW, DeleteFileW, CopyFileW,
// GetFileAttributesW, FindFirstFileW/FindNextFileW) and LastError() is GetLastError().
// On the native build paths are converted at this boundary (UTF-16 units to UTF-8,
// backslash to slash), errno is mapped to the Windows error code of the same meaning, and
// sharing modes are not enforced. Callers above this file see the same behaviour and the
// same codes on both builds.
#ifndef LIBRARY_OS_FILE_H_
#define LIBRARY_OS_FILE_H_

#include <cstdint>

#include "library/string.h"

namespace Library {
namespace Os {

// Windows error codes (winerror.h values; the native build maps errno onto them).
enum : uint32_t {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorNoMoreFiles = 18,
  kErrorWriteProtect = 19,
  kErrorSharingViolation = 32,
  kErrorHandleEof = 38,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorDiskFull = 112,
  kErrorDirNotEmpty = 145,
  kErrorAlreadyExists = 183,
  kErrorFilenameExcedRange = 206,
  kErrorDirectory = 267,
};

// The calling thread's last error (GetLastError/SetLastError on Windows).
uint32_t LastError();
void SetLastError(uint32_t error);

// An open file; kInvalidHandle when none (INVALID_HANDLE_VALUE on Windows, a descriptor of
// -1 natively).
using FileHandle = intptr_t;
constexpr FileHandle kInvalidHandle = -1;

enum FileAccess : uint32_t { kAccessRead = 1, kAccessWrite = 2 };
enum class Creation { kOpenExisting, kCreateAlways, kOpenAlways };
enum class Sharing { kNone, kRead };
enum class SeekFrom { kBegin, kCurrent, kEnd };

// Opens with normal attributes; kInvalidHandle on failure (LastError set).
FileHandle OpenFile(const wchar_t* path, uint32_t access, Creation creation, Sharing sharing);
bool CloseFile(FileHandle file);
// *done receives the bytes moved (0 at the end of a file, with a true result).
bool ReadFile(FileHandle file, void* buffer, uint32_t count, uint32_t* done);
bool WriteFile(FileHandle file, const void* buffer, uint32_t count, uint32_t* done);
bool SeekFile(FileHandle file, int64_t offset, SeekFrom from, int64_t* position);

enum class PathKind { kMissing, kFile, kDirectory };
// What is at path; kMissing also when it can't be examined (LastError set).
PathKind GetPathKind(const wchar_t* path);
bool IsReadOnly(const wchar_t* path);
bool SetReadOnly(const wchar_t* path, bool read_only);

bool MakeDirectory(const wchar_t* path);  // one level, default security
bool RemoveDir(const wchar_t* path);      // must be empty
bool RemoveFile(const wchar_t* path);     // fails on a read-only file (as on Windows)
// Copies contents, attributes and times; with fail_if_exists false an existing file is
// replaced. A directory at either end fails with kErrorAccessDenied.
bool CopyFileOver(const wchar_t* from, const wchar_t* to, bool fail_if_exists);
// Moves a file, replacing an existing file at `to` (a read-only one is refused, as
// CopyFileOver refuses it); across volumes the file is copied and the source deleted.
// A folder moves only to a path where nothing is, on the same volume. A directory at
// `to` fails with kErrorAccessDenied.
bool MoveFileOver(const wchar_t* from, const wchar_t* to);

// A folder listing (FindFirstFileW and its handle). The pattern is a folder, a separator and
// a name mask; "*" and "*.*" match every name; other masks use * and ? (natively matched
// without regard to ASCII case, as Windows does).
//   Open(pattern) -> entry or false; Next() -> entry or false; LastError() after a false
//   result is kErrorNoMoreFiles when the listing simply ended.
// The entries "." and ".." are reported as the OS reports them (callers skip them).
// Open on a missing folder fails with kErrorPathNotFound; on a folder without a matching
// name with kErrorFileNotFound.
class FolderListing {
 public:
  FolderListing() = default;
  ~FolderListing();
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  bool Open(const wchar_t* pattern);
  bool Next();
  void Close();

  const String& Name() const { return name_; }
  // A directory that is not a link (a link to a directory, or a junction, is not followed:
  // natively a symbolic link is reported as a non-directory; on Windows a reparse point
  // keeps its directory flag and IsLink() is true).
  bool IsDirectory() const { return is_directory_; }
  bool IsLink() const { return is_link_; }

 private:
  intptr_t handle_ = -1;  // find handle on Windows; DIR* natively
  String mask_;           // native only
  String folder_;         // native only
  String name_;
  bool is_directory_ = false;
  bool is_link_ = false;
};

#ifndef _WIN32
// The native path for a wide path: UTF-8 with every backslash made a slash.
std::string NativePath(const wchar_t* path);
#endif

}  // namespace Os
}  // namespace Library

#endif  // LIBRARY_OS_FILE_H_
