// The file-system seam on Linux. Paths arrive as UTF-16 units with backslashes; they leave
// as UTF-8 with slashes. Windows rules the installer relies on are kept here: a read-only
// file can't be written or deleted (even by root), a directory can't be opened or copied as
// a file, and errors come back as Windows error codes.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "library/os_file.h"

namespace Library {
namespace Os {
namespace {

// Kept per thread, so a failure on one thread can't overwrite the code another is about to read.
thread_local uint32_t t_last_error = 0;

// Lets MapErrno split ENOENT into its two Windows meanings. For "a/b/c" it examines "a/b"; a path
// without a slash, or whose last slash is its first character, has the current folder or the root
// as parent, which is taken to exist.
bool ParentExists(const std::string& native) {
  size_t slash = native.find_last_of('/');
  if (slash == std::string::npos) return true;
  if (slash == 0) return true;
  struct stat st;
  return stat(native.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path matters only for ENOENT: a missing "a/b.txt" gives kErrorFileNotFound when "a" is a
// directory and kErrorPathNotFound otherwise. Calls that have only a descriptor pass an empty
// string.
uint32_t MapErrno(int error, const std::string& native) {
  switch (error) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return ParentExists(native) ? kErrorFileNotFound : kErrorPathNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case EEXIST:
      return kErrorAlreadyExists;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case ENOSPC:
      return kErrorDiskFull;
    case EROFS:
      return kErrorWriteProtect;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EBUSY:
    case ETXTBSY:
      return kErrorSharingViolation;
    default:
      return kErrorInvalidParameter;
  }
}

// Takes an errno value, while the one-argument form below stores a Windows code unchanged. Both
// return false so that a caller can record the error and fail in one statement.
bool Fail(int error, const std::string& native) {
  t_last_error = MapErrno(error, native);
  return false;
}

bool Fail(uint32_t code) {
  t_last_error = code;
  return false;
}

bool Succeed() {
  t_last_error = kErrorSuccess;
  return true;
}

// A regular file without any write bit stands for the read-only attribute.
bool ModeIsReadOnly(mode_t mode) { return S_ISREG(mode) && (mode & 0222) == 0; }

// A single write may take only part of the data, so the loop goes on from where it stopped. After
// false, errno still belongs to the failed write, and CopyFileOver reads it.
bool WriteAll(int fd, const char* data, size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// Windows masks: '*' any run, '?' one character, ASCII case ignored; "*.*" matches all.
bool MatchMask(const wchar_t* mask, const wchar_t* name) {
  auto fold = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c; };
  // star remembers the last '*' and resume the place in the name where its run currently ends. On
  // a mismatch the run grows by one character and matching restarts after the '*'. With mask "*ab"
  // and name "aab", 'b' fails against the second 'a', the run becomes "a", and "ab" then matches
  // the rest.
  const wchar_t* star = nullptr;
  const wchar_t* resume = nullptr;
  while (*name) {
    if (*mask == L'*') {
      star = mask++;
      resume = name;
    } else if (*mask == L'?' || (*mask && fold(*mask) == fold(*name))) {
      ++mask;
      ++name;
    } else if (star) {
      mask = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*mask == L'*') ++mask;
  // The name is used up here, so whatever is left of the mask beyond stars needs a character that
  // isn't there: "a?" doesn't match "a".
  return *mask == 0;
}

}  // namespace

// Replacing single bytes can't damage a character, because all bytes of a multi-byte UTF-8
// sequence are 0x80 or above.
std::string NativePath(const wchar_t* path) {
  std::string native = ToUtf8(path);
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

uint32_t LastError() { return t_last_error; }

void SetLastError(uint32_t error) { t_last_error = error; }

FileHandle OpenFile(const wchar_t* path, uint32_t access, Creation creation, Sharing) {
  if (!path || !*path || (access & (kAccessRead | kAccessWrite)) == 0) {
    Fail(kErrorInvalidParameter);
    return kInvalidHandle;
  }
  std::string native = NativePath(path);
  int flags = O_CLOEXEC;
  if ((access & kAccessRead) && (access & kAccessWrite))
    flags |= O_RDWR;
  else if (access & kAccessWrite)
    flags |= O_WRONLY;
  else
    flags |= O_RDONLY;
  if (creation == Creation::kCreateAlways) flags |= O_CREAT | O_TRUNC;
  if (creation == Creation::kOpenAlways) flags |= O_CREAT;

  struct stat st;
  // open() alone would open a directory for reading and would let root write a file without write
  // bits, so both are refused first. When stat fails, the code goes on, and open() creates the
  // file or reports the error.
  if (stat(native.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      Fail(kErrorAccessDenied);
      return kInvalidHandle;
    }
    if ((access & kAccessWrite) && ModeIsReadOnly(st.st_mode)) {
      Fail(kErrorAccessDenied);
      return kInvalidHandle;
    }
  }
  int fd;
  do {
    fd = open(native.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Fail(errno, native);
    return kInvalidHandle;
  }
  Succeed();
  return fd;
}

bool CloseFile(FileHandle file) {
  if (file == kInvalidHandle) return Fail(kErrorInvalidHandle);
  // Linux has released the descriptor even when close reports EINTR, so that counts as success; a
  // retry could close a descriptor another thread has just been given.
  if (close(static_cast<int>(file)) != 0 && errno != EINTR) return Fail(errno, std::string());
  return Succeed();
}

// done must not be null. After a failure it still holds the number of bytes read before the error.
bool ReadFile(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  if (file == kInvalidHandle) return Fail(kErrorInvalidHandle);
  char* out = static_cast<char*>(buffer);
  // Like ReadFile on a disk file: fill the request unless the file ends first.
  while (*done < count) {
    ssize_t n = read(static_cast<int>(file), out + *done, count - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno, std::string());
    }
    // The end of the file isn't an error: asking for 100 bytes with 30 left returns true with
    // *done at 30.
    if (n == 0) break;
    *done += static_cast<uint32_t>(n);
  }
  return Succeed();
}

bool WriteFile(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  if (file == kInvalidHandle) return Fail(kErrorInvalidHandle);
  const char* in = static_cast<const char*>(buffer);
  // Partial writes are continued until count is reached; on an error *done tells how much was
  // already written.
  while (*done < count) {
    ssize_t n = write(static_cast<int>(file), in + *done, count - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno, std::string());
    }
    *done += static_cast<uint32_t>(n);
  }
  return Succeed();
}

// position may be null, and it is left untouched when the move fails.
bool SeekFile(FileHandle file, int64_t offset, SeekFrom from, int64_t* position) {
  if (file == kInvalidHandle) return Fail(kErrorInvalidHandle);
  int whence =
      from == SeekFrom::kBegin ? SEEK_SET : (from == SeekFrom::kCurrent ? SEEK_CUR : SEEK_END);
  off_t result = lseek(static_cast<int>(file), static_cast<off_t>(offset), whence);
  if (result < 0) {
    // Windows calls a move before the start ERROR_NEGATIVE_SEEK (131).
    return Fail(errno == EINVAL ? 131u : MapErrno(errno, std::string()));
  }
  if (position) *position = static_cast<int64_t>(result);
  return Succeed();
}

// stat follows links, so a link to a folder is kDirectory here, though FolderListing reports it as
// a non-directory, and a link whose target is gone is kMissing.
PathKind GetPathKind(const wchar_t* path) {
  if (!path || !*path) {
    Fail(kErrorPathNotFound);
    return PathKind::kMissing;
  }
  std::string native = NativePath(path);
  struct stat st;
  if (stat(native.c_str(), &st) != 0) {
    Fail(errno, native);
    return PathKind::kMissing;
  }
  Succeed();
  return S_ISDIR(st.st_mode) ? PathKind::kDirectory : PathKind::kFile;
}

// Leaves the last error alone, and answers false for a directory or a path that can't be examined.
bool IsReadOnly(const wchar_t* path) {
  struct stat st;
  return path && stat(NativePath(path).c_str(), &st) == 0 && ModeIsReadOnly(st.st_mode);
}

bool SetReadOnly(const wchar_t* path, bool read_only) {
  if (!path) return Fail(kErrorInvalidParameter);
  std::string native = NativePath(path);
  struct stat st;
  if (stat(native.c_str(), &st) != 0) return Fail(errno, native);
  mode_t mode = st.st_mode & 07777;
  // Setting clears every write bit, but clearing gives back only the owner's: 0664 becomes 0444
  // and then 0644.
  mode = read_only ? (mode & ~0222) : (mode | 0200);
  if (chmod(native.c_str(), mode) != 0) return Fail(errno, native);
  return Succeed();
}

bool MakeDirectory(const wchar_t* path) {
  if (!path || !*path) return Fail(kErrorPathNotFound);
  std::string native = NativePath(path);
  // An existing path gives kErrorAlreadyExists and a missing parent kErrorPathNotFound, both
  // through MapErrno.
  if (mkdir(native.c_str(), 0777) != 0) return Fail(errno, native);
  return Succeed();
}

bool RemoveDir(const wchar_t* path) {
  if (!path || !*path) return Fail(kErrorPathNotFound);
  std::string native = NativePath(path);
  if (rmdir(native.c_str()) != 0) {
    // rmdir reports ENOTDIR both when the path itself is no directory and when one of its parents
    // isn't. lstat succeeds only in the first case, which becomes kErrorDirectory; the other maps
    // to kErrorPathNotFound.
    if (errno == ENOTDIR) {
      struct stat st;
      if (lstat(native.c_str(), &st) == 0) return Fail(kErrorDirectory);
    }
    return Fail(errno, native);
  }
  return Succeed();
}

bool RemoveFile(const wchar_t* path) {
  if (!path || !*path) return Fail(kErrorPathNotFound);
  std::string native = NativePath(path);
  struct stat st;
  // unlink looks at the permissions of the folder, not of the file, so the read-only rule has to
  // be applied here. lstat judges a link itself, not its target, since the link is what gets
  // removed.
  if (lstat(native.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode) || ModeIsReadOnly(st.st_mode)) return Fail(kErrorAccessDenied);
  }
  if (unlink(native.c_str()) != 0) return Fail(errno, native);
  return Succeed();
}

bool MoveFileOver(const wchar_t* from, const wchar_t* to) {
  if (!from || !to || !*from || !*to) return Fail(kErrorPathNotFound);
  const std::string source = NativePath(from);
  const std::string target = NativePath(to);
  struct stat st;
  if (lstat(source.c_str(), &st) != 0) return Fail(errno, source);
  struct stat existing;
  // rename would silently replace a read-only file, or an empty folder by another folder, so these
  // cases are refused beforehand.
  if (lstat(target.c_str(), &existing) == 0 &&
      (S_ISDIR(st.st_mode) || S_ISDIR(existing.st_mode) || ModeIsReadOnly(existing.st_mode))) {
    return Fail(kErrorAccessDenied);
  }
  if (rename(source.c_str(), target.c_str()) == 0) return Succeed();
  // EXDEV means that the two paths are on different file systems; only then is a file copied
  // instead, and a folder fails. The source was found above, so ENOENT is judged by the target's
  // parent.
  if (errno != EXDEV || S_ISDIR(st.st_mode)) return Fail(errno, target);
  // The source is removed only after the whole copy has succeeded.
  if (!CopyFileOver(from, to, false)) return false;
  return RemoveFile(from);
}

bool CopyFileOver(const wchar_t* from, const wchar_t* to, bool fail_if_exists) {
  if (!from || !to || !*from || !*to) return Fail(kErrorPathNotFound);
  std::string source = NativePath(from);
  std::string target = NativePath(to);
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(errno, source);
  struct stat st;
  // Opening a directory read-only succeeds on Linux, so it must be caught here.
  if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(in);
    return Fail(kErrorAccessDenied);
  }
  struct stat existing;
  if (stat(target.c_str(), &existing) == 0) {
    if (fail_if_exists) {
      close(in);
      return Fail(kErrorFileExists);
    }
    if (S_ISDIR(existing.st_mode) || ModeIsReadOnly(existing.st_mode)) {
      close(in);
      return Fail(kErrorAccessDenied);
    }
  }
  int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    // Saved first, because close may change errno.
    int error = errno;
    close(in);
    return Fail(error, target);
  }
  char buffer[65536];
  bool ok = true;
  int error = 0;
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      error = errno;
      break;
    }
    if (n == 0) break;
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
      ok = false;
      error = errno;
      break;
    }
  }
  if (ok) {
    // Attributes and times travel with the copy, as with CopyFileW.
    timespec times[2] = {st.st_atim, st.st_mtim};
    // Done after the last write, which would otherwise give the copy a new modification time.
    // fchmod isn't narrowed by the umask as the mode passed to open is, and removing write bits
    // doesn't affect the descriptor already open.
    futimens(out, times);
    fchmod(out, st.st_mode & 07777);
  }
  close(in);
  // close can report a delayed write error, which fails the copy; an earlier error is kept in
  // preference.
  if (close(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) return Fail(error, target);
  return Succeed();
}

FolderListing::~FolderListing() { Close(); }

void FolderListing::Close() {
  if (handle_ != -1) closedir(reinterpret_cast<DIR*>(handle_));
  handle_ = -1;
}

// Splits the pattern at its last separator, so "a\b\*.txt" lists folder "a\b" with mask "*.txt".
// The first match is already loaded on return, so callers read Name() before they call Next().
bool FolderListing::Open(const wchar_t* pattern) {
  Close();
  if (!pattern || !*pattern) return Fail(kErrorPathNotFound);
  String text(pattern);
  int32_t cut = -1;
  for (int32_t i = text.Length() - 1; i >= 0; --i) {
    if (text.Text()[i] == L'\\' || text.Text()[i] == L'/') {
      cut = i;
      break;
    }
  }
  if (cut < 0) {
    folder_ = L".";
    mask_ = text;
  } else {
    // For "\*" the separator itself is kept as the folder; an empty folder name wouldn't mean the
    // root.
    folder_ = cut == 0 ? text.Mid(0, 1) : text.Mid(0, static_cast<uint32_t>(cut));
    mask_ = text.Mid(static_cast<uint32_t>(cut) + 1);
  }
  // Taken literally, "*.*" would skip names without a dot.
  if (mask_.Equals(L"*.*")) mask_ = L"*";
  std::string native = NativePath(folder_.Text());
  DIR* dir = opendir(native.c_str());
  if (!dir) {
    // MapErrno would report a missing folder with an existing parent as kErrorFileNotFound, which
    // here is kept for a folder without a match.
    if (errno == ENOENT || errno == ENOTDIR) return Fail(kErrorPathNotFound);
    return Fail(errno, native);
  }
  handle_ = reinterpret_cast<intptr_t>(dir);
  if (Next()) return true;
  Close();
  return Fail(kErrorFileNotFound);
}

bool FolderListing::Next() {
  if (handle_ == -1) return Fail(kErrorInvalidHandle);
  DIR* dir = reinterpret_cast<DIR*>(handle_);
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno unchanged at the end,
    // so it must be zero beforehand.
    errno = 0;
    dirent* entry = readdir(dir);
    if (!entry) {
      if (errno != 0) return Fail(errno, std::string());
      return Fail(kErrorNoMoreFiles);
    }
    String name = FromUtf8(entry->d_name);
    if (!MatchMask(mask_.Text(), name.Text())) continue;
    name_ = name;
    std::string full = NativePath(folder_.Text()) + "/" + entry->d_name;
    struct stat st;
    is_directory_ = false;
    is_link_ = false;
    // lstat describes a link itself, so a linked folder isn't taken for a directory. If it fails,
    // the entry is still returned, with both flags false.
    if (lstat(full.c_str(), &st) == 0) {
      is_directory_ = S_ISDIR(st.st_mode);
      is_link_ = S_ISLNK(st.st_mode);
    }
    return Succeed();
  }
}

}  // namespace Os
}  // namespace Library
