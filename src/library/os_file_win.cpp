// The file-system seam on Windows: the wide Win32 file calls, GetLastError for errors.
#include <windows.h>

#include "library/os_file.h"
#include "library/win_handles.h"

namespace Library {
namespace Os {

uint32_t LastError() { return ::GetLastError(); }

// The :: is needed: unqualified, the name would find this wrapper, which would then call itself
// without end.
void SetLastError(uint32_t error) { ::SetLastError(error); }

FileHandle OpenFile(const wchar_t* path, uint32_t access, Creation creation, Sharing sharing) {
  // At least one of the two access bits is required; a refusal here leaves ERROR_INVALID_PARAMETER
  // for LastError.
  if (!path || (access & (kAccessRead | kAccessWrite)) == 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return kInvalidHandle;
  }
  DWORD desired = 0;
  if (access & kAccessRead) desired |= GENERIC_READ;
  if (access & kAccessWrite) desired |= GENERIC_WRITE;
  DWORD disposition = creation == Creation::kOpenExisting   ? OPEN_EXISTING
                      : creation == Creation::kCreateAlways ? CREATE_ALWAYS
                                                            : OPEN_ALWAYS;
  // Any value but kRead gives share mode 0, so nobody else can open the file until this handle is
  // closed.
  DWORD share = sharing == Sharing::kRead ? FILE_SHARE_READ : 0;
  HANDLE file =
      CreateFileW(path, desired, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kInvalidHandle;
  return reinterpret_cast<FileHandle>(file);
}

bool CloseFile(FileHandle file) {
  if (file == kInvalidHandle) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return CloseHandle(reinterpret_cast<HANDLE>(file)) != FALSE;
}

// Reading at the end of a file succeeds with *done at 0, so a caller has to look at both results.
// done is written on failure too and must not be null.
bool ReadFile(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
  DWORD got = 0;
  BOOL ok = ::ReadFile(reinterpret_cast<HANDLE>(file), buffer, count, &got, nullptr);
  *done = got;
  return ok != FALSE;
}

bool WriteFile(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) {
  DWORD put = 0;
  BOOL ok = ::WriteFile(reinterpret_cast<HANDLE>(file), buffer, count, &put, nullptr);
  *done = put;
  return ok != FALSE;
}

// On failure *position keeps its old value. Seeking past the end succeeds without growing the
// file; seeking before its start fails.
bool SeekFile(FileHandle file, int64_t offset, SeekFrom from, int64_t* position) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER result;
  DWORD method = from == SeekFrom::kBegin     ? FILE_BEGIN
                 : from == SeekFrom::kCurrent ? FILE_CURRENT
                                              : FILE_END;
  if (!SetFilePointerEx(reinterpret_cast<HANDLE>(file), distance, &result, method)) return false;
  if (position) *position = result.QuadPart;
  return true;
}

PathKind GetPathKind(const wchar_t* path) {
  if (!path) {
    ::SetLastError(ERROR_PATH_NOT_FOUND);
    return PathKind::kMissing;
  }
  DWORD attributes = GetFileAttributesW(path);
  // Any failure to read the attributes counts as missing, whatever the cause; the last error still
  // holds the reason.
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kDirectory : PathKind::kFile;
}

bool IsReadOnly(const wchar_t* path) {
  DWORD attributes = path ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

bool SetReadOnly(const wchar_t* path, bool read_only) {
  DWORD attributes = path ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (read_only)
    attributes |= FILE_ATTRIBUTE_READONLY;
  else
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  // Win32 expresses "no attributes" as FILE_ATTRIBUTE_NORMAL. A file whose one attribute was
  // read-only ends at 0 after clearing and gets NORMAL instead; the directory bit is masked out
  // because it can't be set through this call.
  if ((attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY)) == 0) {
    attributes |= FILE_ATTRIBUTE_NORMAL;
  }
  return SetFileAttributesW(path, attributes) != FALSE;
}

// A null path gives false without a system call, so the last error is left from earlier. The same
// holds for the remove and copy calls below.
bool MakeDirectory(const wchar_t* path) { return path && CreateDirectoryW(path, nullptr); }

bool RemoveDir(const wchar_t* path) { return path && RemoveDirectoryW(path); }

bool RemoveFile(const wchar_t* path) { return path && DeleteFileW(path); }

bool CopyFileOver(const wchar_t* from, const wchar_t* to, bool fail_if_exists) {
  return from && to && CopyFileW(from, to, fail_if_exists ? TRUE : FALSE);
}

bool MoveFileOver(const wchar_t* from, const wchar_t* to) {
  if (from == nullptr || to == nullptr) return false;
  const DWORD kind = GetFileAttributesW(from);
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled out
  // first or a missing source would pass for a folder.
  if (kind != INVALID_FILE_ATTRIBUTES && (kind & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // No flags: a folder can't replace an existing one, and a move to another volume fails.
    // TransferTree then enters the folder and moves its contents one by one.
    return MoveFileExW(from, to, 0) != FALSE;
  }
  // A read-only file is never replaced (Windows refuses it, Wine does not).
  const DWORD target = GetFileAttributesW(to);
  if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
}

FolderListing::~FolderListing() { Close(); }

void FolderListing::Close() {
  // The portable header holds the handle as a number; FindHandle closes it.
  if (handle_ != -1) FindHandle closing(reinterpret_cast<HANDLE>(handle_));
  // With -1 back in place a repeated Close does nothing, which matters because Open and the
  // destructor both call it.
  handle_ = -1;
}

namespace {
void Fill(const WIN32_FIND_DATAW& data, String* name, bool* is_directory, bool* is_link) {
  name->Assign(data.cFileName);
  *is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  *is_link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
}  // namespace

// Loads the first entry as well, so callers read it before calling Next, in a do/while loop.
// Reopening closes the previous search first.
bool FolderListing::Open(const wchar_t* pattern) {
  Close();
  if (!pattern) {
    ::SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  WIN32_FIND_DATAW data;
  FindHandle find(pattern, &data);
  if (!find.IsValid()) return false;
  // Release hands the search handle to this object; otherwise find would close it at the end of
  // the scope.
  handle_ = reinterpret_cast<intptr_t>(find.Release());
  Fill(data, &name_, &is_directory_, &is_link_);
  return true;
}

bool FolderListing::Next() {
  if (handle_ == -1) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  WIN32_FIND_DATAW data;
  // False means either the end of the folder or an error. Callers tell them apart through
  // LastError, which they must read before any other system call.
  if (!FindNextFileW(reinterpret_cast<HANDLE>(handle_), &data)) return false;
  Fill(data, &name_, &is_directory_, &is_link_);
  return true;
}

}  // namespace Os
}  // namespace Library
