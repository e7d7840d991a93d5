// Helpers shared by the unzip tests: the fixture archives written at build time
// by make_fixtures.py into the test's working folder, and scratch folders.
// Product calls get backslash paths (as the installer builds them); the helpers
// read back through std::filesystem.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "library/string.h"

namespace unzip_test {

namespace fs = std::filesystem;

inline Library::String Wide(const std::string& text) { return Library::String(text.c_str()); }

// "fixtures\<name>", relative to the test's working folder.
inline Library::String Fixture(const std::string& name) { return Wide("fixtures\\" + name); }

inline fs::path ExpectedFolder(const std::string& fixture) {
  return fs::path("fixtures") / "expected" / fixture;
}

// A fresh, empty folder "scratch/<name>" (removed first if a run left it).
inline fs::path FreshScratch(const std::string& name) {
  const fs::path folder = fs::path("scratch") / name;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);
  return folder;
}

inline Library::String ProductPath(const fs::path& path) {
  std::string text = path.generic_string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return Wide(text);
}

inline std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every path below root, relative, with '/' separators; folders end with '/'.
inline std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> paths;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(item.path(), root).generic_string();
    if (item.is_directory()) relative += '/';
    paths.insert(relative);
  }
  return paths;
}

// The files below root with their contents.
inline std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) {
      files[fs::relative(item.path(), root).generic_string()] = ReadAll(item.path());
    }
  }
  return files;
}

}  // namespace unzip_test
