// Fuzzes ZipArchive::Open and the whole extraction (streams, name checks,
// folder creation) on arbitrary archive bytes. Each input is written to a
// scratch archive and extracted into a scratch folder; afterwards nothing may
// exist beside that folder (an entry that escaped it is a crash).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "library/string.h"
#include "unzip/extract.h"
#include "unzip/zip_archive.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Root() {
  static const fs::path root = [] {
    fs::path path = fs::temp_directory_path() / ("fuzz_unzip_" + std::to_string(getpid()));
    fs::remove_all(path);
    fs::create_directories(path / "box");
    return path;
  }();
  return root;
}

Library::String Product(const fs::path& path) {
  std::string text = path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return Library::String(text.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const fs::path archive = Root() / "archive.zip";
  const fs::path out = Root() / "box" / "out";
  {
    std::ofstream file(archive, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  fs::create_directories(out);

  ZipArchive zip;
  if (zip.Open(Product(archive))) {
    for (const ZipEntry* entry = zip.FirstEntry(); entry != nullptr; entry = entry->next) {
      (void)entry->IsDirectory();
    }
  }
  zip.Close();
  (void)UnzipToFolder(Product(archive), Product(out));

  for (const auto& item : fs::directory_iterator(Root() / "box")) {
    if (item.path().filename() != "out") {
      fprintf(stderr, "written outside the folder: %s\n", item.path().c_str());
      abort();
    }
  }
  for (const auto& item : fs::directory_iterator(Root())) {
    const std::string name = item.path().filename().string();
    if (name != "box" && name != "archive.zip") {
      fprintf(stderr, "written outside the folder: %s\n", item.path().c_str());
      abort();
    }
  }
  std::error_code ignored;
  fs::remove_all(out, ignored);
  return 0;
}
