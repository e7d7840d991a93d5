// A fresh folder for one test under the system's temporary folder, deleted with everything
// in it when the test ends. Its path uses backslashes on both builds (the native file seam
// turns them into slashes), so tests build paths the way the installer does.
#ifndef TESTS_LIBRARY_TEST_FOLDER_H_
#define TESTS_LIBRARY_TEST_FOLDER_H_

#include <cstdint>
#include <string>

#include "library/os_file.h"
#include "library/path.h"
#include "library/stream.h"
#include "library/string.h"

namespace Library {

class TestFolder {
 public:
  TestFolder();
  ~TestFolder();
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const Path& path() const { return path_; }
  Path Child(const wchar_t* relative) const { return path_.Joined(relative); }

 private:
  Path path_;
};

// Writes bytes to a file (creating or truncating it); true when all were written.
bool WriteFileBytes(const Path& path, const std::string& bytes);
// The whole content of a file; empty when it can't be read.
std::string ReadFileBytes(const Path& path);

}  // namespace Library

#endif  // TESTS_LIBRARY_TEST_FOLDER_H_
