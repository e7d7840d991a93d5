/*
 * Builds a CD folder with the installer under setup and one zip per described package under
 * packages. Run scans the packages and checks the installer before it creates or changes anything,
 * then copies the installer, writes the archives and finally removes archives that are no longer
 * described. The first failing step stops the run and puts its message in the shared result, which
 * also collects the written paths and the warnings.
 */
#include "cd_image.h"

#include <set>
#include <system_error>

#include "installed_records.h"
#include "package_scan.h"
#include "packages/package_statement.h"
#include "publish_names.h"
#include "zip_files.h"

namespace casino_ops {

namespace fs = std::filesystem;

namespace {

class CdWriter {
 public:
  CdWriter(const PublishDescription& description, const CdImageOptions& options,
           CdImageResult* result)
      : description_(description), options_(options), result_(result) {}

  bool Run() {
    std::vector<ScannedPackage> packages;
    // Scanning comes first, so a faulty description or package folder leaves an existing CD folder
    // untouched.
    if (!ScanPackages(description_, options_.packages_folder, &packages, &result_->warnings,
                      &result_->error)) {
      return false;
    }
    std::error_code failure;
    if (!fs::is_regular_file(options_.installer, failure)) {
      result_->error = "no installer at " + options_.installer.string();
      return false;
    }
    const fs::path setup = options_.cd_folder / "setup";
    const fs::path archives = options_.cd_folder / "packages";
    fs::create_directories(setup, failure);
    if (!failure) fs::create_directories(archives, failure);
    if (failure) {
      result_->error = "cannot create " + options_.cd_folder.string() + ": " + failure.message();
      return false;
    }
    if (!CopyInstaller(setup / "install.exe")) return false;
    std::set<std::string> names;
    for (const ScannedPackage& package : packages) {
      if (!WritePackage(package, archives)) return false;
      // Names are kept in lower case, so an archive whose name differs only in case from a
      // described package is not removed as stale.
      names.insert(LowerAscii(package.description->name + ".zip"));
    }
    // Old archives go only after every new one is in place; a run that fails earlier deletes none
    // of them.
    RemoveStaleArchives(archives, names);
    return true;
  }

 private:
  bool CopyInstaller(const fs::path& target) {
    std::error_code failure;
    fs::copy_file(options_.installer, target, fs::copy_options::overwrite_existing, failure);
    if (failure) {
      result_->error = "cannot copy the installer to " + target.string() + ": " + failure.message();
      return false;
    }
    result_->written.push_back("setup/install.exe");
    return true;
  }

  bool WritePackage(const ScannedPackage& package, const fs::path& archives) {
    const PackageDescription& d = *package.description;
    const std::string record_path = "installed/" + d.name;
    std::vector<ZipInput> entries;
    bool has_record = false;
    // The record's size leaves out the package's signed statement, as on the
    // CDN and the package server (installed_records.h), so all roads deliver
    // the record the statement covers.
    const std::string statement = LowerAscii(PackageManagement::StatementPath(d.name));
    const std::string signature = LowerAscii(PackageManagement::SignaturePath(d.name));
    // With a total of 1000 bytes, a statement of 200 and a signature of 64, the record states 736.
    // The two files are still packed below; only the stated size leaves them out.
    uint64_t record_size = package.total_size;
    for (const SourceFile& file : package.files) {
      const std::string lower = LowerAscii(file.local_path);
      if (lower == statement || lower == signature) record_size -= file.size;
    }
    for (const SourceFile& file : package.files) {
      ZipInput input;
      input.name = file.local_path;
      // An empty source path marks a file whose content is held in memory; other files are passed
      // on by path.
      if (file.source.empty()) {
        input.bytes = file.bytes;
      } else {
        input.source = file.source;
      }
      has_record = has_record || LowerAscii(file.local_path) == LowerAscii(record_path);
      entries.push_back(std::move(input));
    }
    // A record that the package brings itself is kept as it is. Adding a generated one as well
    // would put two entries with the same path, apart from case, into the archive.
    if (!has_record) {
      ZipInput record;
      record.name = record_path;
      record.bytes = InstalledRecordFile(d, record_size, description_);
      entries.push_back(std::move(record));
    }
    // The archive is written under a temporary name and renamed when complete, so a failed write
    // does not leave a half-written zip under the final name or damage an earlier one.
    const fs::path target = archives / (d.name + ".zip");
    const fs::path temporary = archives / (d.name + ".zip.partial");
    if (!WriteZip(temporary, entries, &result_->error)) return false;
    std::error_code failure;
    fs::rename(temporary, target, failure);
    if (failure) {
      // The message must be built before the cleanup, because remove reuses failure and would
      // overwrite the reason for the failed rename.
      result_->error = "cannot write " + target.string() + ": " + failure.message();
      fs::remove(temporary, failure);
      return false;
    }
    result_->written.push_back("packages/" + d.name + ".zip");
    return true;
  }

  // Cleaning up does not fail the run. If the folder cannot be opened, the loop has nothing to
  // visit, and an archive that cannot be deleted is passed over without a warning.
  void RemoveStaleArchives(const fs::path& archives, const std::set<std::string>& keep) {
    std::error_code failure;
    for (const auto& item : fs::directory_iterator(archives, failure)) {
      const std::string name = item.path().filename().string();
      const std::string lower = LowerAscii(name);
      if (!item.is_regular_file() || keep.count(lower) != 0) continue;
      // Only names ending in ".zip" with something before the ending are removed, so other files
      // in the folder stay, including any "P.zip.partial".
      if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".zip") == 0) {
        std::error_code ignored;
        if (fs::remove(item.path(), ignored)) {
          result_->warnings.push_back("removed packages/" + name +
                                      ", which the description no longer names");
        }
      }
    }
  }

  // The writer holds references and a pointer to its caller's objects, so it must not outlive the
  // call that supplied them.
  const PublishDescription& description_;
  const CdImageOptions& options_;
  CdImageResult* result_;
};

}  // namespace

CdImageResult WriteCdImage(const PublishDescription& description, const CdImageOptions& options) {
  CdImageResult result;
  CdWriter writer(description, options, &result);
  // ok becomes true only when every step succeeded. After a failure, written still lists what had
  // been placed in the CD folder before it.
  result.ok = writer.Run();
  return result;
}

CdImageResult WriteCdImageFromFile(const std::filesystem::path& description_file,
                                   const CdImageOptions& options) {
  return WithDescriptionFile<CdImageResult>(
      description_file, [&](const PublishDescription& d) { return WriteCdImage(d, options); });
}

}  // namespace casino_ops
