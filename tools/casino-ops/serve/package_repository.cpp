/*
 * Looks up packages and their files in an in-memory catalogue and reads a file's content when it
 * is wanted. Lookups return pointers into the catalogue, so they hold only until Assign replaces
 * it.
 */
#include "package_repository.h"

#include <algorithm>
#include <fstream>

namespace casino_ops {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// On false, *content may hold a partial read and must not be used.
bool ReadServedFile(const ServedFile& file, std::vector<uint8_t>* content) {
  if (file.source.empty()) {
    content->assign(file.bytes.begin(), file.bytes.end());
    return true;
  }
  std::ifstream in(file.source, std::ios::binary);
  if (!in) return false;
  content->resize(static_cast<size_t>(file.size));
  if (file.size > 0)
    in.read(reinterpret_cast<char*>(content->data()), static_cast<std::streamsize>(file.size));
  if (static_cast<uint64_t>(in.gcount()) != file.size && file.size > 0) return false;
  // A byte beyond the recorded size means the file has grown: loaded with 10 bytes and now 12, it
  // reads 10 and fails here. Only the length is compared, not the digest.
  return in.peek() == std::char_traits<char>::eof();
}

void PackageRepository::Assign(std::vector<ServedPackage> packages,
                               std::vector<package_list::RequiredPackage> list_entries) {
  packages_ = std::move(packages);
  list_ = std::move(list_entries);
}

const ServedPackage* PackageRepository::Find(const std::string& name) const {
  for (const ServedPackage& package : packages_) {
    if (SameNoCase(package.name, name)) return &package;
  }
  return nullptr;
}

// Unlike package names, file names must match in letter case; "bin\a.dll" finds "bin/a.dll" but
// not "Bin/a.dll".
const ServedFile* PackageRepository::FindFile(const ServedPackage& package,
                                              const std::string& name) {
  std::string wanted = name;
  std::replace(wanted.begin(), wanted.end(), '\\', '/');
  for (const ServedFile& file : package.files) {
    if (file.name == wanted) return &file;
  }
  return nullptr;
}

}  // namespace casino_ops
