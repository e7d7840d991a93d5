/*
 * Builds an installed record for each package that lacks one and adds it to the description in
 * memory, leaving the source folders as they are. AddInstalledRecords sums a package's folder,
 * InstalledRecordFile has the store write the record and reads its bytes back, and these become a
 * generated file of the package. PublishCdnWithRecordsFromFile puts this step between loading and
 * publishing, since the publisher works from the description it is handed.
 */
#include "installed_records.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include <unistd.h>

#include "packages/installed_store.h"
#include "packages/package_statement.h"
#include "publish_names.h"

namespace casino_ops {

namespace fs = std::filesystem;

namespace {

// "12.3" gives 12, and a version that doesn't start with a digit gives 0. The check after each
// digit caps the result at 0xFFFFFFFF and stops long before the 64-bit value could overflow.
uint32_t LeadingNumber(const std::string& version) {
  uint64_t value = 0;
  for (char c : version) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(value);
}

Library::String Wide(const std::string& text) { return Library::String(text.c_str()); }

// The package's own signed statement and its signature do not count: the
// record's size is the same whether the package is signed or not, and the
// statement (which covers the record) never depends on itself.
uint64_t FolderSize(const fs::path& root, const std::string& package) {
  const std::string statement = LowerAscii(PackageManagement::StatementPath(package));
  const std::string signature = LowerAscii(PackageManagement::SignaturePath(package));
  uint64_t total = 0;
  std::error_code failure;
  for (fs::recursive_directory_iterator it(root, failure), end; !failure && it != end;
       it.increment(failure)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    // Made relative to root and lower case, because the two names above are lower case and letter
    // case must not decide the match.
    const std::string relative = LowerAscii(it->path().lexically_relative(root).generic_string());
    if (relative == statement || relative == signature) continue;
    total += it->file_size(ignored);
  }
  return total;
}

}  // namespace

std::string InstalledRecordFile(const PackageDescription& package, uint64_t size,
                                const PublishDescription& description) {
  PackageManagement::Package record;
  record.SetName(Wide(package.name));
  record.SetLabel(Wide(package.label.empty() ? package.version : package.label));
  // The size is recorded in 32 bits: 5 GiB becomes 0xFFFFFFFF instead of wrapping round to 1 GiB.
  const uint32_t size32 = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  record.SetSize(size32);
  record.SetValueB(size32);
  record.SetInstalled(true);
  for (const std::string& name : package.requires_packages) {
    PackageManagement::PackageRequirement requirement;
    requirement.name = Wide(name);
    // The match ignores letter case, and the described package's own spelling replaces the one in
    // the requirement. A name that matches nothing is still recorded as written, with no version
    // set here.
    for (const PackageDescription& other : description.packages) {
      if (LowerAscii(other.name) == LowerAscii(name)) {
        requirement.name = Wide(other.name);
        requirement.version = LeadingNumber(other.version);
      }
    }
    record.AddRequirement(&requirement);
  }
  std::error_code failure;
  // The store saves to a path, so the record takes a detour through a temporary file. The process
  // id in its name keeps runs at the same time apart.
  const fs::path temporary =
      fs::temp_directory_path(failure) /
      ("casino-ops-record-" + std::to_string(static_cast<unsigned long>(::getpid())));
  if (failure) return {};
  std::string bytes;
  if (PackageManagement::SaveInstalledRecord(Library::String(temporary.wstring().c_str()),
                                             record)) {
    std::ifstream in(temporary, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  fs::remove(temporary, failure);
  return bytes;
}

void AddInstalledRecords(PublishDescription* description, const fs::path& packages_folder) {
  for (PackageDescription& package : description->packages) {
    const fs::path root =
        packages_folder / (package.source.empty() ? package.name : package.source);
    const std::string local = "installed/" + package.name;
    std::error_code failure;
    if (fs::exists(root / "installed" / package.name, failure)) continue;
    bool generated = false;
    // A record that is already among the generated files counts too, so a second call adds nothing
    // twice.
    for (const GeneratedFile& file : package.generated_files) {
      generated = generated || LowerAscii(file.local_path) == LowerAscii(local);
    }
    if (generated) continue;
    // Only files on disk are summed; generated files, this record among them, are not part of the
    // size.
    const std::string bytes =
        InstalledRecordFile(package, FolderSize(root, package.name), *description);
    if (!bytes.empty()) package.generated_files.push_back({local, bytes});
  }
}

PublishResult PublishCdnWithRecordsFromFile(const fs::path& description_file,
                                            const PublishOptions& options) {
  PublishDescription description;
  PublishResult result;
  if (!LoadPublishDescription(description_file, &description, &result.error)) return result;
  AddInstalledRecords(&description, options.packages_folder);
  return PublishCdn(description, options);
}

}  // namespace casino_ops
