// Small file fixtures for the CDN tests: a fresh folder below the test's working
// folder, removed again at the end, and whole-file reads and writes through the
// library's raw file functions (so the same code runs natively and under Wine).
#pragma once

#include <string>

#include "library/path.h"
#include "library/stream.h"
#include "library/string.h"

namespace cdn_test {

class TempFolder {
 public:
  // Creates (after removing any leftover) the folder `name` in the working folder.
  explicit TempFolder(const wchar_t* name) : path_(name) {
    Library::DeleteTree(path_);
    Library::CreateDirectoryTree(path_, false);
  }
  ~TempFolder() { Library::DeleteTree(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const Library::String& Str() const { return path_.Str(); }
  // folder \ name
  Library::String File(const wchar_t* name) const { return path_.Joined(name).Str(); }

 private:
  Library::Path path_;
};

inline bool WriteBytes(const Library::String& path, const std::string& bytes) {
  Library::ScopedFileRecord file(Library::FileOpen(path.Text(), Library::kFileWrite));
  if (!file) return false;
  if (bytes.empty()) return true;
  return Library::FileWrite(file.get(), bytes.data(), static_cast<int32_t>(bytes.size())) ==
         static_cast<int32_t>(bytes.size());
}

// The file's bytes, or "<missing>" when it cannot be opened.
inline std::string ReadBytes(const Library::String& path) {
  Library::ScopedFileRecord file(Library::FileOpen(path.Text(), Library::kFileRead));
  if (!file) return "<missing>";
  std::string bytes;
  char chunk[4096];
  int32_t got;
  while ((got = Library::FileRead(file.get(), chunk, sizeof(chunk))) > 0) bytes.append(chunk, got);
  return bytes;
}

inline void DeleteFileIfAny(const Library::String& path) { Library::FileDelete(path.Text()); }

inline bool Exists(const Library::String& path) {
  Library::ScopedFileRecord file(Library::FileOpen(path.Text(), Library::kFileRead));
  return file != nullptr;
}

// Narrow ASCII to a String (test literals).
inline Library::String Wide(const std::string& ascii) { return Library::String(ascii.c_str()); }

// LF as the platform's line end (what the trace log writes).
inline std::string PlatformLines(const std::string& text) {
#ifdef _WIN32
  std::string result;
  for (char c : text) {
    if (c == '\n') result.push_back('\r');
    result.push_back(c);
  }
  return result;
#else
  return text;
#endif
}

}  // namespace cdn_test
