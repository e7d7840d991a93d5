// Fuzzes the installed-package store reader with the bytes of a record file:
// reading stays within the file, never loops without reading, and whatever a
// successful read gives is written back and read again to the same values.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "packages/installed_store.h"

namespace {

std::string TemporaryPath(const char* name) {
  return "/tmp/fuzz_installed_store_" + std::to_string(getpid()) + "_" + name;
}

bool WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace PackageManagement;
  const std::string path = TemporaryPath("in");
  if (!WriteBytes(path, data, size)) return 0;
  const Library::String wide_path(path.c_str());
  Library::ScopedFileRecord file(Library::FileOpen(wide_path.Text(), Library::kFileRead));
  if (!file) return 0;
  StoreHeader header;
  if (!ReadStoreHeader(file.get(), &header)) return 0;
  // At most a few records: a count field may claim billions.
  for (uint32_t i = 0; i < header.count && i < 8; ++i) {
    Package package;
    if (!ReadPackageRecord(file.get(), header, &package)) break;
    if (package.RequirementCount() > 0 && package.Requirements() == nullptr) __builtin_trap();
    // Round trip in the current format.
    const std::string copy_path = TemporaryPath("copy");
    const Library::String wide_copy(copy_path.c_str());
    if (!SaveInstalledRecord(wide_copy, package)) continue;
    Library::ScopedFileRecord copy(Library::FileOpen(wide_copy.Text(), Library::kFileRead));
    StoreHeader copy_header;
    Package again;
    if (!copy || !ReadStoreHeader(copy.get(), &copy_header) ||
        !ReadPackageRecord(copy.get(), copy_header, &again)) {
      __builtin_trap();
    }
    if (again.Size() != package.Size() || again.ValueA() != package.ValueA() ||
        again.ValueB() != package.ValueB() ||
        again.RequirementCount() != package.RequirementCount()) {
      __builtin_trap();
    }
  }
  return 0;
}
