// The first stage of publishing: check the description and read every package's
// files (names, sizes, CRCs) without writing anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "publish_description.h"

namespace casino_ops {

struct SourceFile {
  std::string local_path;        // '/' between folders
  std::filesystem::path source;  // the file on disk; empty for a generated file
  std::string bytes;             // a generated file's content
  uint64_t size = 0;
  uint32_t crc = 0;  // CRC-32 (zlib)
};

struct ScannedPackage {
  const PackageDescription* description = nullptr;
  std::vector<SourceFile> files;  // sorted by local_path
  uint64_t total_size = 0;
};

// Checks the description (names, versions, remote folders, requirements,
// sources) and reads each package's source folder below packages_folder plus
// its generated files. False and *error at the first refusal; warnings for what
// installers would not fetch. A package whose source files add up to more than
// max_package_bytes is refused from their sizes alone, before any is read
// (the error names `limit_owner` and the limit).
bool ScanPackages(const PublishDescription& description,
                  const std::filesystem::path& packages_folder,
                  std::vector<ScannedPackage>* packages, std::vector<std::string>* warnings,
                  std::string* error, uint64_t max_package_bytes = UINT64_MAX,
                  const char* limit_owner = "");

// Writes the package's whole archive (every file under its local path, in
// local_path order) to path: the <P>.zip of the CDN tree, and what a CD's
// packages folder holds. False and *error on failure.
bool WritePackageArchive(const ScannedPackage& package, const std::filesystem::path& path,
                         std::string* error);

// CRC-32 (zlib) and size of a file; false when it cannot be read.
bool FileCrcAndSize(const std::filesystem::path& path, uint32_t* crc, uint64_t* size);

}  // namespace casino_ops
