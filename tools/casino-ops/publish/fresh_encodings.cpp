/*
 * Brings the folder of encodings in line with the packages on disk. The description is loaded and
 * given its installed records, ScanPackages lists the files, and each file's content is read,
 * digested with MD4 and compared with the encoding at its path; only a mismatch is encoded anew.
 * The paths visited are gathered in a set, and a last walk deletes the files outside it. An error
 * returns early with ok still false, before that deletion starts.
 */
#include "fresh_encodings.h"

#include <fstream>
#include <iterator>
#include <set>

#include "delta/fresh_encoding.h"
#include "delta/md4.h"
#include "installed_records.h"
#include "package_scan.h"

namespace fs = std::filesystem;

namespace casino_ops {
namespace {

// The length must equal the one the scan found, so a file on disk that grew or shrank since then
// ends the run instead of being encoded.
bool ReadSource(const SourceFile& file, std::vector<uint8_t>* content) {
  if (file.source.empty()) {
    content->assign(file.bytes.begin(), file.bytes.end());
    return true;
  }
  std::ifstream in(file.source, std::ios::binary);
  if (!in) return false;
  content->assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad() && content->size() == file.size;
}

}  // namespace

FreshEncodingsResult WriteFreshEncodings(
    const fs::path& description_file, const fs::path& packages_folder,
    const std::function<void(uint64_t done, uint64_t files)>& progress) {
  FreshEncodingsResult result;
  PublishDescription description;
  if (!LoadPublishDescription(description_file, &description, &result.error)) return result;
  // Has to come before the scan: the records are added as generated files, and ScanPackages lists
  // those beside the files on disk.
  AddInstalledRecords(&description, packages_folder);
  std::vector<ScannedPackage> scanned;
  std::vector<std::string> warnings;
  if (!ScanPackages(description, packages_folder, &scanned, &warnings, &result.error)) {
    return result;
  }
  std::set<fs::path> kept;
  std::vector<uint8_t> content;
  uint64_t files = 0;
  for (const ScannedPackage& package : scanned) files += package.files.size();
  uint64_t done = 0;
  for (const ScannedPackage& package : scanned) {
    for (const SourceFile& file : package.files) {
      if (progress) progress(done, files);
      ++done;
      const fs::path path = delta_server::FreshEncodingPath(
          packages_folder, package.description->name, file.local_path);
      // Entered before the up-to-date test, so reused and newly written encodings alike survive
      // the removal below.
      kept.insert(path);
      if (!ReadSource(file, &content)) {
        result.error = "package " + package.description->name + ": cannot read " + file.local_path;
        return result;
      }
      uint32_t words[4];
      Md4::Digest(content.data(), content.size(), words);
      uint8_t digest[16];
      // Lays the four words out low byte first: the word 0x67452301 becomes the bytes 01 23 45 67.
      for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
      delta_server::FreshEncodingReader existing;
      if (existing.Open(path, content.size(), digest) == delta_server::FreshStatus::kOk) {
        ++result.up_to_date;
        continue;
      }
      if (!delta_server::WriteFreshEncoding(path, content.data(), content.size(), digest,
                                            delta_server::LiteralCoding::Thorough(),
                                            delta_server::kCodingThorough, &result.error)) {
        return result;
      }
      result.written.push_back(path.string());
    }
  }
  // Encodings of files that are gone: a server must not find them, even though it would
  // refuse them by their digest.
  const fs::path root = packages_folder / delta_server::kFreshFolder;
  std::error_code failure;
  // Gathered first and removed afterwards, so no entry vanishes under the running walk. If the
  // folder doesn't exist, failure is set, the loop body never runs and nothing is removed.
  std::vector<fs::path> gone;
  for (fs::recursive_directory_iterator walk(root, failure), end; !failure && walk != end;
       walk.increment(failure)) {
    if (walk->is_regular_file() && kept.count(walk->path()) == 0) gone.push_back(walk->path());
  }
  for (const fs::path& path : gone) {
    if (fs::remove(path, failure)) result.removed.push_back(path.string());
  }
  result.ok = true;
  return result;
}

}  // namespace casino_ops
