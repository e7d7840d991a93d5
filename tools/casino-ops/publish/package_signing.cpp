/*
 * Signs packages where they lie on disk. The description is loaded and completed with the
 * installed records, the scan turns it into a file list per package, and each listed file is
 * hashed into a statement. The statement text is signed, and text and signature go into the
 * package's source folder through a write that leaves equal content alone. The first failure ends
 * the run, and files written for earlier packages stay in place.
 */
#include "package_signing.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "installed_records.h"
#include "package_scan.h"
#include "publish_description.h"
#include "publish_names.h"

namespace casino_ops {

namespace {

namespace fs = std::filesystem;
using PackageManagement::Sha256;
using PackageManagement::Sha256Hasher;

// Size and SHA-256 of a source file, hashed while it is read.
bool HashSource(const SourceFile& file, uint64_t* size, Sha256* digest) {
  Sha256Hasher hasher;
  // An entry without a source path carries its content in memory, so there is no file to open.
  if (file.source.empty()) {
    hasher.Update(file.bytes.data(), file.bytes.size());
    *size = file.bytes.size();
    return hasher.Finish(digest);
  }
  std::ifstream in(file.source, std::ios::binary);
  if (!in) return false;
  std::vector<char> chunk(1 << 20);
  uint64_t total = 0;
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // The last read usually comes up short and sets the fail bit, yet gcount still tells how many
    // bytes arrived. A file of 1.5 MiB gives 1048576 bytes, then 524288, and then the loop ends.
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    hasher.Update(chunk.data(), static_cast<size_t>(got));
    total += static_cast<uint64_t>(got);
  }
  // End of file also stops the loop, so only bad() marks a real read error here.
  if (in.bad()) return false;
  *size = total;
  return hasher.Finish(digest);
}

// Leaves *changed untouched when the file already holds these bytes, so the caller must set it to
// false first.
bool WriteIfChanged(const fs::path& path, const std::string& bytes, bool* changed,
                    std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (in && std::string(std::istreambuf_iterator<char>(in), {}) == bytes) return true;
  std::error_code failure;
  fs::create_directories(path.parent_path(), failure);
  const fs::path temporary = path.string() + ".tmp";
  {
    // The inner block closes the stream before the rename below.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      *error = "cannot write " + temporary.string();
      return false;
    }
  }
  // The temporary lies in the target's own folder, so the rename stays within one file system.
  fs::rename(temporary, path, failure);
  if (failure) {
    *error = "cannot write " + path.string() + ": " + failure.message();
    return false;
  }
  *changed = true;
  return true;
}

}  // namespace

bool SignPackageSources(const fs::path& description_file, const fs::path& packages_folder,
                        const ContentSigner& signer, std::vector<std::string>* written,
                        std::string* error) {
  PublishDescription description;
  if (!LoadPublishDescription(description_file, &description, error)) return false;
  // Must come before the scan, so that the generated records are among the files hashed below.
  AddInstalledRecords(&description, packages_folder);
  std::vector<ScannedPackage> scanned;
  std::vector<std::string> warnings;
  if (!ScanPackages(description, packages_folder, &scanned, &warnings, error)) return false;

  for (const ScannedPackage& package : scanned) {
    const std::string& name = package.description->name;
    const std::string own_statement = LowerAscii(PackageManagement::StatementPath(name));
    const std::string own_signature = LowerAscii(PackageManagement::SignaturePath(name));
    PackageManagement::PackageStatement statement;
    statement.package = name;
    statement.version = package.description->version;
    for (const SourceFile& file : package.files) {
      const std::string lower = LowerAscii(file.local_path);
      // Files left by an earlier signing are skipped; otherwise a statement would have to list its
      // own hash and the signature made from it.
      if (lower == own_statement || lower == own_signature) continue;
      if (!PackageManagement::IsStatementPathValid(file.local_path)) {
        *error = "package " + name + ": cannot sign the path " + file.local_path;
        return false;
      }
      uint64_t size = 0;
      PackageManagement::StatementFile entry;
      entry.path = file.local_path;
      // A size that differs from the scan's means that the file changed in between, and this is
      // reported as a read failure.
      if (!HashSource(file, &size, &entry.sha256) || size != file.size) {
        *error = "package " + name + ": cannot read " + file.local_path;
        return false;
      }
      entry.size = static_cast<uint32_t>(size);
      statement.files.push_back(std::move(entry));
    }
    const std::string text = PackageManagement::WriteStatement(statement);
    const std::string signature = signer.Sign(text);
    if (signature.empty()) {
      *error = "package " + name + ": signing failed";
      return false;
    }
    const fs::path root = packages_folder / package.description->source;
    for (const auto& [relative, bytes] :
         {std::make_pair(PackageManagement::StatementPath(name), text),
          std::make_pair(PackageManagement::SignaturePath(name), signature)}) {
      bool changed = false;
      if (!WriteIfChanged(root / fs::u8path(relative), bytes, &changed, error)) return false;
      if (changed) written->push_back(package.description->source + "/" + relative);
    }
  }
  return true;
}

}  // namespace casino_ops
