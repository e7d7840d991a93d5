// PackageRepository::Load: the catalogue read from the publish description and
// the package folders (the part of the repository that needs `casino-ops publish`).
#include <algorithm>
#include <atomic>

#include "delta/fresh_encoding.h"
#include "delta/delta_protocol.h"
#include "delta/md4.h"
#include "installed_records.h"
#include "package_repository.h"
#include "package_scan.h"
#include "publish_description.h"

namespace fs = std::filesystem;

namespace casino_ops {
namespace {

uint32_t VersionNumber(const std::string& version) {
  uint32_t value = 0;
  for (char c : version) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

std::atomic<uint64_t> g_generation{1};

}  // namespace

bool PackageRepository::Load(const fs::path& description_file, const fs::path& packages_folder,
                             uint64_t max_file, std::string* error) {
  PublishDescription description;
  if (!LoadPublishDescription(description_file, &description, error)) return false;
  AddInstalledRecords(&description, packages_folder);
  std::vector<ScannedPackage> scanned;
  std::vector<std::string> warnings;
  // A package too large to serve is refused from its files' sizes, before they are read.
  if (!ScanPackages(description, packages_folder, &scanned, &warnings, error,
                    delta_protocol::kMaxPackageSize, "the package server")) {
    return false;
  }

  packages_.clear();
  list_.clear();
  const uint64_t generation = g_generation.fetch_add(1);
  for (const ScannedPackage& package : scanned) {
    ServedPackage served;
    served.name = package.description->name;
    // What the package server cannot say is refused here, before anything is
    // served: a list with a name left out, or a size cut to 32 bits, would let a
    // client install a package without some of its files.
    // (ScanPackages refused the names it cannot send.)
    uint64_t total = 0;
    for (const SourceFile& source : package.files) total += source.size;
    if (total > delta_protocol::kMaxPackageSize) {
      *error = "package " + served.name + ": " + std::to_string(total) +
               " bytes, more than the package server can serve (" +
               std::to_string(delta_protocol::kMaxPackageSize) + " bytes)";
      return false;
    }
    for (const SourceFile& source : package.files) {
      if (source.size > max_file || source.size > 0xFFFFFFFFull) {
        *error = "package " + served.name + ": " + source.local_path + " is larger than " +
                 std::to_string(max_file) + " bytes";
        return false;
      }
      ServedFile file;
      file.name = source.local_path;
      file.size = source.size;
      file.source = source.source;
      file.bytes = source.bytes;
      file.generation = generation;
      file.fresh_encoding =
          delta_server::FreshEncodingPath(packages_folder, served.name, source.local_path);
      std::vector<uint8_t> content;
      if (!ReadServedFile(file, &content)) {
        *error = "package " + served.name + ": cannot read " + source.local_path;
        return false;
      }
      uint32_t words[4];
      Md4::Digest(content.data(), content.size(), words);
      for (int i = 0; i < 16; ++i)
        file.digest[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
      served.total_size += file.size;
      served.files.push_back(std::move(file));
    }
    // Empty files first: a client that counts bytes still asks for them.
    std::stable_sort(
        served.files.begin(), served.files.end(),
        [](const ServedFile& a, const ServedFile& b) { return (a.size == 0) > (b.size == 0); });
    packages_.push_back(std::move(served));
  }
  for (const PackageDescription& package : description.packages) {
    if (package.name != kInstallerPackageName) continue;
    for (auto it = package.requires_packages.rbegin(); it != package.requires_packages.rend();
         ++it) {
      uint32_t version = 0;
      for (const PackageDescription& required : description.packages) {
        if (required.name == *it) version = VersionNumber(required.version);
      }
      list_.push_back({*it, version});
    }
    list_.push_back({package.name, VersionNumber(package.version)});
  }
  return true;
}

}  // namespace casino_ops
