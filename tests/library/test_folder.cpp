/*
 * Gives each test its own folder on disk and whole-file helpers to fill and check files there. The
 * constructor creates the folder and the destructor deletes the tree, while the helpers go through
 * the library's own raw file functions.
 */
#include "library/test_folder.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#include <unistd.h>
#endif

namespace Library {

TestFolder::TestFolder() {
#ifdef _WIN32
  // Shared by all folders of the process; with the process id it keeps names apart, and a name
  // left by an earlier run just moves on to the next number.
  static std::atomic<unsigned> counter{0};
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  String root(n ? temp : L"C:\\");
  for (;;) {
    String name;
    name.Format(L"library_test_%lu_%u", GetCurrentProcessId(), counter.fetch_add(1));
    path_ = Path(root).Joined(name);
    if (CreateDirectoryW(path_.Text(), nullptr)) break;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
#else
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/library_test_XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs the string's writable buffer.
  char* made = mkdtemp(&pattern[0]);
  Path path(FromUtf8(made ? made : ""));
  path.ReplaceChar(L'/', L'\\');
  path_ = path;
#endif
}

TestFolder::~TestFolder() {
  // Read-only files left by a test would stop the deletion.
  DeleteTree(path_);
}

bool WriteFileBytes(const Path& path, const std::string& bytes) {
  ScopedFileRecord file(FileOpen(path.Text(), kFileWrite));
  if (!file) return false;
  // Opening has already created or truncated the file.
  if (bytes.empty()) return true;
  return FileWrite(file.get(), bytes.data(), static_cast<int32_t>(bytes.size())) ==
         static_cast<int32_t>(bytes.size());
}

std::string ReadFileBytes(const Path& path) {
  std::string bytes;
  ScopedFileRecord file(FileOpen(path.Text(), kFileRead));
  if (!file) return bytes;
  char chunk[4096];
  for (;;) {
    int32_t n = FileRead(file.get(), chunk, sizeof chunk);
    // FileRead gives -1 at the end of the file and 0 on failure; both stop here.
    if (n <= 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return bytes;
}

}  // namespace Library
