/*
 * Checks a publish description and turns its packages into lists of files with sizes and CRCs.
 * ScanPackages drives the work: CheckDescription looks at all the packages first, then ScanFolder
 * walks each source folder, the generated files join the list, and the sorted result passes
 * through CheckClashes. Files from disk and from memory both enter through AddFile, so they meet
 * the same path and size rules. The first refusal ends the scan with its reason in *error.
 * WritePackageArchive turns a scanned package into a zip.
 */
#include "package_scan.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "delta/delta_protocol.h"
#include "publish_names.h"
#include "zip_files.h"

namespace casino_ops {

namespace {

namespace fs = std::filesystem;

// The installer's manifest buffers hold 259 units of a value.
constexpr size_t kMaxValueLength = 259;

std::string WindowsPath(const std::string& path) {
  std::string result = path;
  std::replace(result.begin(), result.end(), '/', '\\');
  return result;
}

// Goes over the packages twice: the first pass checks each one alone and fills by_name, and the
// second needs that map complete, since a folder or a requirement may refer to a package described
// further down.
bool CheckDescription(const PublishDescription& description, std::string* error) {
  for (const std::string* text :
       {&description.casino_name, &description.skin_name, &description.casino_release}) {
    if (text->size() > kMaxValueLength) {
      *error = "casino texts may have at most 259 characters: '" + *text + "'";
      return false;
    }
  }
  std::map<std::string, const PackageDescription*> by_name;  // lower-case name
  for (const PackageDescription& package : description.packages) {
    std::string problem = CheckPackageName(package.name);
    if (problem.empty()) problem = CheckVersion(package.version);
    if (problem.empty()) problem = CheckRemoteFolder(package.remote_folder);
    if (problem.empty() && !CheckLocalPath(package.source).empty()) {
      problem =
          "source folder '" + package.source +
          "' must be a relative path inside the packages folder: " + CheckLocalPath(package.source);
    }
    if (!problem.empty()) {
      *error = "package " + package.name + ": " + problem;
      return false;
    }
    if (!by_name.emplace(LowerAscii(package.name), &package).second) {
      *error = "package " + package.name + " is described twice (names ignore letter case)";
      return false;
    }
  }
  // Remote folders may not overlap, nor sit where a file of the tree's root goes.
  for (const PackageDescription& a : description.packages) {
    // The closing slash makes the prefix test work on whole folder names: "games/" is a prefix of
    // "games/cards/" but not of "games2/".
    const std::string folder_a = LowerAscii(a.remote_folder) + "/";
    const std::string first = LowerAscii(a.remote_folder.substr(0, a.remote_folder.find('/')));
    // A first folder called <package>.zip would take the name of that package's archive. With a
    // package Chat, "chat.zip/files" has the first folder "chat.zip"; cutting its last 4
    // characters leaves "chat", which by_name holds, so it is refused.
    if (first == "package_list.ini.zip" || first == "package_list.ini.crc" ||
        (first.size() > 4 && first.compare(first.size() - 4, 4, ".zip") == 0 &&
         by_name.count(first.substr(0, first.size() - 4)) != 0)) {
      *error = "package " + a.name + ": remote folder '" + a.remote_folder +
               "' clashes with a file of the CDN's root";
      return false;
    }
    // Each pair is met in both orders, so it is enough to test whether a's folder holds b's. Equal
    // folders are caught as well.
    for (const PackageDescription& b : description.packages) {
      if (&a == &b) continue;
      const std::string folder_b = LowerAscii(b.remote_folder) + "/";
      if (folder_b.compare(0, folder_a.size(), folder_a) == 0) {
        *error = "packages " + a.name + " and " + b.name + " share remote folder '" +
                 a.remote_folder + "'; each package needs a folder of its own";
        return false;
      }
    }
    for (const std::string& required : a.requires_packages) {
      if (by_name.count(LowerAscii(required)) == 0) {
        *error = "package " + a.name + " requires '" + required + "', which is not described";
        return false;
      }
      if (LowerAscii(required) == LowerAscii(a.name)) {
        *error = "package " + a.name + " requires itself";
        return false;
      }
    }
  }
  return true;
}

// The size limit keeps each single file within 32 bits; the total of a package is checked
// separately in ScanPackages.
bool AddFile(const ScannedPackage& package, std::vector<SourceFile>* files, SourceFile file,
             std::string* error) {
  const std::string problem = CheckLocalPath(file.local_path);
  if (!problem.empty()) {
    *error = "package " + package.description->name + ": refused file " + problem;
    return false;
  }
  if (file.size > 0xFFFFFFFFu) {
    *error =
        "package " + package.description->name + ": " + file.local_path + " is 4 GiB or larger";
    return false;
  }
  files->push_back(std::move(file));
  return true;
}

// The bytes of the regular files below root, from their sizes alone (what cannot
// be listed counts nothing here; ScanFolder refuses it).
uint64_t FolderBytes(const fs::path& root) {
  uint64_t bytes = 0;
  std::error_code failure;
  fs::recursive_directory_iterator walk(root, fs::directory_options::none, failure);
  for (; !failure && walk != fs::recursive_directory_iterator(); walk.increment(failure)) {
    std::error_code ignored;
    // is_regular_file looks through a link at its target, so links need a test of their own to
    // stay out of the sum.
    if (walk->is_regular_file(ignored) && !walk->is_symlink(ignored)) {
      bytes += walk->file_size(ignored);
    }
  }
  return bytes;
}

bool ScanFolder(const fs::path& root, const ScannedPackage& package, std::vector<SourceFile>* files,
                std::string* error) {
  std::error_code failure;
  // Without the option to follow links, the walk doesn't descend into linked folders, so a link
  // can't lead it in a circle.
  fs::recursive_directory_iterator walk(root, fs::directory_options::none, failure);
  for (; !failure && walk != fs::recursive_directory_iterator(); walk.increment(failure)) {
    const fs::directory_entry& entry = *walk;
    // Lexically: fs::relative would follow a symbolic link and name its target.
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    // Has to come before the tests below, because is_directory and is_regular_file would answer
    // for the link's target.
    if (entry.is_symlink()) {
      *error = "package " + package.description->name + ": " + relative +
               " is a symbolic link; publish real files only";
      return false;
    }
    // Folders are checked by name but not listed. They live on only as parts of file paths, so an
    // empty folder leaves no trace in the result.
    if (entry.is_directory()) {
      const std::string problem = CheckLocalPath(relative);
      if (!problem.empty()) {
        *error = "package " + package.description->name + ": refused folder " + problem;
        return false;
      }
      continue;
    }
    if (!entry.is_regular_file()) {
      *error = "package " + package.description->name + ": " + relative + " is not a regular file";
      return false;
    }
    SourceFile file;
    file.local_path = relative;
    file.source = entry.path();
    if (!FileCrcAndSize(entry.path(), &file.crc, &file.size)) {
      *error = "cannot read " + entry.path().string();
      return false;
    }
    if (!AddFile(package, files, std::move(file), error)) return false;
  }
  // A failed increment also ends the loop, so this test keeps a half-listed folder from passing as
  // a complete one.
  if (failure) {
    *error = "cannot list " + root.string() + ": " + failure.message();
    return false;
  }
  return true;
}

// Case-insensitive clashes on the player's Windows: two files of one name, a file
// where another needs a folder, or a file over a manifest of the installer.
bool CheckClashes(const ScannedPackage& package, const PublishDescription& description,
                  std::string* error) {
  std::set<std::string> files;
  std::set<std::string> folders;
  for (const SourceFile& file : package.files) {
    const std::string lower = LowerAscii(file.local_path);
    if (!files.insert(lower).second) {
      *error = "package " + package.description->name + ": two files named " + file.local_path +
               " (names ignore letter case on Windows)";
      return false;
    }
    // Collects every parent folder of the file: "a/b/c.txt" adds "a" and then "a/b".
    for (size_t slash = lower.find('/'); slash != std::string::npos;
         slash = lower.find('/', slash + 1)) {
      folders.insert(lower.substr(0, slash));
    }
    // The encoded form is measured too, because escapes lengthen a path: a byte written as %20
    // takes three characters. The 4 leaves room for ".zip".
    if (WindowsPath(file.local_path).size() > kMaxValueLength ||
        PercentEncodePath(file.local_path).size() + 4 > kMaxValueLength) {
      *error = "package " + package.description->name + ": path too long: " + file.local_path;
      return false;
    }
    // The package server lists a file in one message: a longer name cannot be sent,
    // and a client would install the package without it.
    if (file.local_path.size() > static_cast<size_t>(delta_protocol::kMaxFileEntryName)) {
      *error = "package " + package.description->name + ": file name longer than " +
               std::to_string(delta_protocol::kMaxFileEntryName) +
               " bytes, which the package server cannot send: " + file.local_path;
      return false;
    }
  }
  for (const SourceFile& file : package.files) {
    // A file "data" and a folder "data.zip" beside it would need the same name for the file's
    // archive and the folder. The set of folders must be complete for this test, hence a loop of
    // its own.
    if (folders.count(LowerAscii(file.local_path) + ".zip") != 0) {
      *error = "package " + package.description->name + ": the folder " + file.local_path +
               ".zip would clash with the archive of the file " + file.local_path;
      return false;
    }
  }
  for (const std::string& folder : folders) {
    // 18 is the 10 characters of "installed/" plus the 8 of ".ini.zip", so at least one character
    // must lie between them: "installed/x.ini.zip" has 19 and is refused.
    if (folder.size() > 18 && folder.compare(0, 10, "installed/") == 0 &&
        folder.compare(folder.size() - 8, 8, ".ini.zip") == 0) {
      *error = "package " + package.description->name + ": the folder " + folder +
               " would clash with a manifest archive";
      return false;
    }
    // Catches files such as "Data" and "data/a.txt", where one name would have to be a file and a
    // folder at once.
    if (files.count(folder) != 0) {
      *error = "package " + package.description->name + ": " + folder +
               " is both a file and a folder (names ignore letter case on Windows)";
      return false;
    }
  }
  for (const PackageDescription& other : description.packages) {
    const std::string manifest = "installed/" + LowerAscii(other.name) + ".ini";
    if (files.count(manifest) != 0) {
      *error = "package " + package.description->name + ": file " + manifest +
               " would overwrite the installer's manifest of package " + other.name;
      return false;
    }
  }
  return true;
}

}  // namespace

bool WritePackageArchive(const ScannedPackage& package, const std::filesystem::path& path,
                         std::string* error) {
  std::vector<ZipInput> inputs;
  for (const SourceFile& file : package.files) {
    ZipInput input;
    input.name = file.local_path;
    if (file.source.empty()) {
      input.bytes = file.bytes;
    } else {
      input.source = file.source;
    }
    inputs.push_back(std::move(input));
  }
  return WriteZip(path, inputs, error);
}

// Reads in pieces of 64 KiB, so memory use doesn't grow with the file. *crc and *size are set only
// on success; an empty file succeeds with size 0 and CRC 0.
bool FileCrcAndSize(const std::filesystem::path& path, uint32_t* crc, uint64_t* size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  uLong running = crc32(0L, Z_NULL, 0);
  uint64_t total = 0;
  std::vector<char> chunk(1 << 16);
  while (in) {
    // The last read usually comes up short and puts the stream into its fail state, but gcount
    // still tells how many bytes arrived, and these must be counted before the loop ends.
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    running = crc32(running, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(got));
    total += static_cast<uint64_t>(got);
  }
  if (in.bad()) return false;
  *crc = static_cast<uint32_t>(running);
  *size = total;
  return true;
}

// Each result points into description.packages, so the description must outlive the results and
// its package list must not be changed meanwhile. After a refusal, *packages still holds the
// packages that passed before it.
bool ScanPackages(const PublishDescription& description,
                  const std::filesystem::path& packages_folder,
                  std::vector<ScannedPackage>* packages, std::vector<std::string>* warnings,
                  std::string* error, uint64_t max_package_bytes, const char* limit_owner) {
  packages->clear();
  if (!CheckDescription(description, error)) return false;
  for (const PackageDescription& package_description : description.packages) {
    ScannedPackage package;
    package.description = &package_description;
    const fs::path root = packages_folder / package_description.source;
    std::error_code failure;
    if (!fs::is_directory(root, failure) || fs::is_symlink(root, failure)) {
      *error = "package " + package_description.name + ": no source folder " + root.string();
      return false;
    }
    // UINT64_MAX stands for no limit and spares the extra walk. Generated files are not part of
    // this sum.
    if (max_package_bytes != UINT64_MAX) {
      const uint64_t bytes = FolderBytes(root);
      if (bytes > max_package_bytes) {
        *error = "package " + package_description.name + ": " + std::to_string(bytes) +
                 " bytes, more than " + limit_owner + " can serve (" +
                 std::to_string(max_package_bytes) + " bytes)";
        return false;
      }
    }
    std::vector<SourceFile> files;
    if (!ScanFolder(root, package, &files, error)) return false;
    for (const GeneratedFile& generated : package_description.generated_files) {
      SourceFile file;
      file.local_path = generated.local_path;
      file.bytes = generated.bytes;
      file.size = generated.bytes.size();
      // Computed from memory with the same zlib function that FileCrcAndSize uses, so both kinds
      // of file carry comparable CRCs.
      file.crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                             reinterpret_cast<const Bytef*>(generated.bytes.data()),
                                             static_cast<uInt>(generated.bytes.size())));
      if (!AddFile(package, &files, std::move(file), error)) return false;
    }
    // A directory walk has no fixed order. Sorting makes the list, and the archive written from
    // it, depend on the paths alone.
    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.local_path < b.local_path; });
    package.files = std::move(files);
    // Summed in 64 bits so that the test below sees the true total: two files of 3 GiB each pass
    // AddFile, but their 6 GiB are refused.
    for (const SourceFile& file : package.files) package.total_size += file.size;
    if (package.files.empty()) {
      *error = "package " + package_description.name + ": no files in " + root.string();
      return false;
    }
    if (package.total_size == 0 || package.total_size > 0xFFFFFFFFu) {
      *error = "package " + package_description.name +
               ": the files must add up to between 1 byte and 4 GiB - 1";
      return false;
    }
    if (!CheckClashes(package, description, error)) return false;
    packages->push_back(std::move(package));
  }

  // What the installer fetches: its own entry and the packages that entry names.
  const PackageDescription* installer = nullptr;
  for (const PackageDescription& package : description.packages) {
    if (LowerAscii(package.name) == LowerAscii(kInstallerPackageName)) installer = &package;
  }
  if (installer == nullptr) {
    warnings->push_back(std::string("no package ") + kInstallerPackageName +
                        ": installers will fetch the package Lobby alone");
  } else {
    for (const PackageDescription& package : description.packages) {
      if (&package == installer) continue;
      bool required = false;
      // Only direct requirements count: a package that is required by another package, but not by
      // the installer's own entry, still gets the warning.
      for (const std::string& name : installer->requires_packages) {
        required = required || LowerAscii(name) == LowerAscii(package.name);
      }
      if (!required) {
        warnings->push_back("package " + package.name + " is not required by " +
                            kInstallerPackageName +
                            ": installers fetch it only by name (font packages)");
      }
    }
  }
  return true;
}

}  // namespace casino_ops
