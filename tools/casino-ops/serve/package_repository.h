// The packages one casino's package server serves: the same description and
// package folders that `casino-ops publish` reads (so one tree feeds the CDN road
// and the package-server road), each file with its size and MD4 digest.
//
// Loading (package_repository_load.cpp) reads every file once to compute its digest; files are read
// again (ReadServedFile) when a client asks for them. A package's files are listed empty files
// first, then by name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "net/package_list_protocol.h"

namespace casino_ops {

struct ServedFile {
  std::string name;  // '/' between folders, as published
  uint64_t size = 0;
  uint8_t digest[16] = {};       // MD4 of the content
  std::filesystem::path source;  // the file on disk; empty for a generated file
  std::string bytes;             // a generated file's content
  uint64_t generation = 0;       // distinguishes reloads in the encoding cache
  // Where publish leaves the file's encoding for a client with no copy (it may be
  // missing or stale: the reader checks it against size and digest).
  std::filesystem::path fresh_encoding;
};

struct ServedPackage {
  std::string name;
  std::vector<ServedFile> files;
  uint64_t total_size = 0;
};

class PackageRepository {
 public:
  // Reads the description and every package's files. False and *error when the
  // description or a package cannot be read, or a file is larger than max_file.
  bool Load(const std::filesystem::path& description_file,
            const std::filesystem::path& packages_folder, uint64_t max_file, std::string* error);
  // Replaces the catalogue with packages already in memory (files listed in the
  // order given) and the package-list reply's entries, in reply order.
  void Assign(std::vector<ServedPackage> packages,
              std::vector<package_list::RequiredPackage> list_entries);

  // The package of that name (ASCII letter case ignored), or null.
  const ServedPackage* Find(const std::string& name) const;
  // The file of that name in the package ('\' taken as '/'), or null.
  static const ServedFile* FindFile(const ServedPackage& package, const std::string& name);

  // The package-list reply's entries, in reply order: the installer product's
  // requirements last to first, then the product itself, so that the installer's
  // records (the reverse of the reply) are the product, then its requirements.
  const std::vector<package_list::RequiredPackage>& ListEntries() const { return list_; }
  const std::vector<ServedPackage>& packages() const { return packages_; }

 private:
  std::vector<ServedPackage> packages_;
  std::vector<package_list::RequiredPackage> list_;
};

// The whole content of a served file; false when it can't be read or is not the
// size it had when loaded.
bool ReadServedFile(const ServedFile& file, std::vector<uint8_t>* content);

}  // namespace casino_ops
