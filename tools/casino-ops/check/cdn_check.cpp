/*
 * Checks a CDN tree the way a signed or unsigned installer would use it, collecting mismatches as
 * lines of text rather than stopping at the first. CheckCdnTree makes a temporary work folder,
 * runs one Checker in it and removes the folder. The Checker fetches through the TreeSource: first
 * the package list with its CRC file, then each package's whole archive, manifest and listed
 * files. A list that cannot be fetched or unpacked ends the run, because the later steps look
 * everything up in it, while a failing package leaves the others to be checked. When keys are
 * given, the list's signature and each package's signed statement are checked too.
 */
#include "cdn_check.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "cdn/file_crc.h"
#include "cdn/ini_reader.h"
#include "cdn/package_list.h"
#include "cdn/package_manager.h"
#include "cdn/protected_text.h"
#include "library/ascii.h"
#include "library/string.h"
#include "packages/staged_package_check.h"
#include "unzip/extract.h"

namespace casino_ops {
namespace {

namespace fs = std::filesystem;

constexpr char kList[] = "package_list.ini";

// Paths, URLs and messages are kept here as UTF-8 std::string; the cdn, unzip and packages
// functions take Library::String, so values cross over through Wide and Narrow.
Library::String Wide(const std::string& text) { return Library::FromUtf8(text.c_str()); }
std::string Narrow(const Library::String& text) { return Library::ToUtf8(text.Text()); }

bool EndsWithZip(const std::string& name) {
  // The length test must come first: for a name shorter than four characters, size() - 4 would
  // wrap around and substr would throw. Case does not matter, so "rules.ZIP" counts as an archive.
  return name.size() >= 4 && Library::LowerAscii(name.substr(name.size() - 4)) == ".zip";
}

// The file name of a local_file (either separator).
std::string BaseName(const std::string& local_file) {
  // Both "media\logo.bmp" and "media/logo.bmp" give "logo.bmp"; a name without a separator comes
  // back whole, and one ending in a separator gives an empty string.
  const size_t slash = local_file.find_last_of("/\\");
  return slash == std::string::npos ? local_file : local_file.substr(slash + 1);
}

// A local_file as a '/'-separated path below a folder.
std::string SlashPath(std::string local_file) {
  for (char& c : local_file) {
    if (c == '\\') c = '/';
  }
  return local_file;
}

// Holds the state of a single run: problems, counters and scratch numbering pile up in the members
// and are never reset, so use a new Checker for each run.
class Checker {
 public:
  Checker(TreeSource& source, const CheckOptions& options, std::string work)
      : source_(source), options_(options), work_(std::move(work)) {}

  // Makes the folders the later steps write to or pass on: _patch takes the list, installed takes
  // the manifests, and install stays empty as the installation that CheckStatement compares
  // against.
  CheckResult Run() {
    fs::create_directories(work_ + "/_patch");
    fs::create_directories(work_ + "/installed");
    fs::create_directories(work_ + "/install");
    const std::string list = work_ + "/_patch/" + kList;
    if (!CheckList(list)) return result_;
    CheckPackages(list);
    return result_;
  }

 private:
  void Problem(const std::string& text) { result_.problems.push_back(text); }

  // A fresh scratch folder for one unpacking.
  std::string Scratch() {
    // The number goes up with each call (scratch1, scratch2, ...), so files of one download or
    // unpacking can't be mistaken for those of another. The folders stay until CheckCdnTree
    // removes the whole work folder.
    const std::string folder = work_ + "/scratch" + std::to_string(++scratch_count_);
    fs::create_directories(folder);
    return folder;
  }

  // On success the file to read is at *local, as the source reports it; callers use that path and
  // do not assume the download path passed in. On failure the problem is already recorded, so
  // callers only add one when they have a consequence to explain.
  bool Fetch(const std::string& url_path, std::string* local) {
    std::string why;
    const FetchOutcome outcome = source_.Fetch(url_path, Scratch() + "/download", local, &why);
    if (outcome == FetchOutcome::kFetched) return true;
    Problem(url_path + ": " + why);
    // Set only on failure, so it is meaningful only right after Fetch returned false. CheckList
    // reads it at that point.
    last_fetch_unreachable_ = outcome == FetchOutcome::kUnreachable;
    return false;
  }

  // Returns false only when there is no list to work with. A missing or wrong CRC file or
  // signature is recorded, but the packages are still checked.
  bool CheckList(const std::string& list) {
    std::string archive;
    if (!Fetch(std::string(kList) + ".zip", &archive)) {
      // Only an unreachable package list marks the whole result unreachable; later fetch failures
      // are plain problems.
      result_.unreachable = last_fetch_unreachable_;
      return false;
    }
    const std::string folder = work_ + "/_patch";
    // An archive can unpack without error and still hold a file of another name, hence the second
    // test.
    if (UnzipToFolder(Wide(archive), Wide(folder)) != kUnzipOk || !fs::is_regular_file(list)) {
      Problem(std::string(kList) + ".zip: not a zip archive that unpacks to " + kList);
      return false;
    }
    std::string check;
    if (Fetch(std::string(kList) + ".crc", &check)) {
      // CheckFileAgainstCrcFile is given the list's path alone, so the CRC file has to lie beside
      // the list under the list's name plus .crc. The signature is copied beside it for the same
      // reason.
      fs::copy_file(check, list + ".crc", fs::copy_options::overwrite_existing);
      if (!CheckFileAgainstCrcFile(Wide(list))) {
        Problem(std::string(kList) + ".crc: does not match the CRC of " + kList +
                " (installers would fetch the list again on every run, or keep a stale one)");
      }
    }
    if (!options_.keys.empty()) CheckListSignature(list);
    return true;
  }

  // A signed installer builds its queue only from a list whose signature holds.
  void CheckListSignature(const std::string& list) {
    const std::string name = std::string(kList) + PackageManagement::kSignatureSuffix;
    std::string signature;
    if (!Fetch(name, &signature)) {
      Problem(name + ": a signed installer refuses a list without its signature");
      return;
    }
    fs::copy_file(signature, list + PackageManagement::kSignatureSuffix,
                  fs::copy_options::overwrite_existing);
    if (!PackageManagement::CheckSignedFile(Wide(list), options_.keys)) {
      Problem(name + ": not a valid signature of " + kList +
              " under the given keys; a signed installer refuses the list");
    }
  }

  void CheckPackages(const std::string& list) {
    const Library::String list_path = Wide(list);
    const int count = IniReadInt(list_path, L"manifest", L"package_count", 0);
    std::vector<std::string> names;
    std::set<std::string> lower_names;
    // Walks package1, package2, ... without regard to package_count and stops at the first section
    // with no name. With sections 1, 2 and 4 it finds two packages, and a package_count of 3 is
    // then reported as a mismatch.
    for (int n = 1;; ++n) {
      const std::wstring section = L"package" + std::to_wstring(n);
      const std::string name =
          Narrow(IniReadString(list_path, section.c_str(), L"package_name", L"", 256));
      if (name.empty()) break;
      // A repeated name is kept as well, so that names[i] still belongs to section i + 1, which
      // the loop below depends on. Lower-casing makes "Lobby" and "lobby" the same package.
      names.push_back(name);
      if (!lower_names.insert(Library::LowerAscii(name)).second) {
        Problem(std::string(kList) + ": package " + name + " is named twice (package" +
                std::to_string(n) + ")");
      }
    }
    result_.packages = static_cast<int>(names.size());
    if (names.empty()) Problem(std::string(kList) + ": names no package");
    if (count != static_cast<int>(names.size())) {
      Problem(std::string(kList) + ": package_count is " + std::to_string(count) + " but " +
              std::to_string(names.size()) + " package sections follow one another from package1");
    }
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      // Must stay ahead of the calls below, which build paths in the work folder from the name.
      if (!URLDownloadTools::IsSafePackageName(Wide(name))) {
        Problem(std::string(kList) + ": package name " + name + " cannot be used as a folder name");
        continue;
      }
      if (options_.progress) {
        options_.progress(static_cast<int>(i + 1), static_cast<int>(names.size()), result_.files);
      }
      CheckRequirements(list_path, static_cast<int>(i + 1), name, lower_names);
      // Taken after CheckRequirements, so a missing required package does not keep the statement
      // from being checked; only problems found by CheckPackage do.
      const size_t before = result_.problems.size();
      CheckPackage(list_path, name);
      // The statement is checked on a package whose files all arrived whole: any
      // other problem is named already.
      if (!options_.keys.empty() && result_.problems.size() == before) CheckStatement(name);
    }
  }

  // Looks up each name of the comma-separated require value among the list's names. An element may
  // carry something in parentheses, which is cut off: "Lobby(3),Cashier" looks for "lobby" and
  // "cashier". Empty elements, as in "Lobby,,Cashier", are skipped.
  void CheckRequirements(const Library::String& list_path, int section, const std::string& name,
                         const std::set<std::string>& lower_names) {
    const std::wstring key = L"package" + std::to_wstring(section);
    const std::string require =
        Narrow(IniReadString(list_path, key.c_str(), L"require", L"", 1024));
    size_t position = 0;
    while (position < require.size()) {
      size_t end = require.find(',', position);
      if (end == std::string::npos) end = require.size();
      const std::string element = require.substr(position, end - position);
      // Without a parenthesis find returns npos, and substr then keeps the whole element.
      const std::string required = element.substr(0, element.find('('));
      if (!required.empty() && lower_names.count(Library::LowerAscii(required)) == 0) {
        Problem("package " + name + " requires " + required + ", which " + kList +
                " does not name");
      }
      position = end + 1;
    }
  }

  void CheckPackage(const Library::String& list_path, const std::string& name) {
    const Library::String wide_name = Wide(name);
    // The walk in CheckPackages ignores package_count, so a section can get this far that this
    // lookup answers with 0.
    if (URLDownloadTools::GetPackageSectionNumber(list_path, wide_name) == 0) {
      Problem("package " + name + ": its section lies beyond package_count; installers ignore it");
      return;
    }
    const std::string folder = Narrow(URLDownloadTools::GetRemoteFolder(list_path, wide_name));
    // A remote folder "eu" gives "eu/installed/Lobby.ini.zip"; an empty one gives
    // "installed/Lobby.ini.zip", with no leading slash. The same prefix goes before each
    // remote_file.
    const std::string prefix = folder.empty() ? std::string() : folder + "/";
    const std::string manifest_url = prefix + "installed/" + name + ".ini.zip";
    // Done before the manifest is fetched, so the whole archive is checked even when the manifest
    // turns out missing or unreadable.
    CheckWholeArchive(list_path, name);
    std::string archive;
    if (!Fetch(manifest_url, &archive)) return;
    const std::string manifest = work_ + "/installed/" + name + ".ini";
    if (UnzipToFolder(Wide(archive), Wide(work_ + "/installed")) != kUnzipOk ||
        !fs::is_regular_file(manifest)) {
      Problem(manifest_url + ": not a zip archive that unpacks to " + name + ".ini");
      return;
    }
    PackageManager manager(wide_name);
    if (!manager.LoadPackage(Wide(manifest))) {
      ExplainManifest(manifest_url, name, Wide(manifest));
      return;
    }
    const PackageManifest& header = *manager.GetManifest();
    const std::string list_version =
        Narrow(URLDownloadTools::GetPackageVersion(list_path, wide_name));
    // Versions are compared as text, so "1.0" and "1.00" differ.
    if (Narrow(header.package_version) != list_version) {
      Problem(manifest_url + ": package_version " + Narrow(header.package_version) +
              " differs from the list's " + list_version);
    }
    const uint32_t list_total = URLDownloadTools::GetPackageSize(list_path, wide_name, false);
    if (header.total_size != list_total) {
      Problem(manifest_url + ": total_size " + std::to_string(header.total_size) +
              " differs from the list's " + std::to_string(list_total));
    }
    // 64 bits wide so that large sizes cannot wrap: 3000000000 + 2000000000 stays 5000000000,
    // where 32 bits would leave 705032704. The sizes are those the manifest states, so the sum is
    // right even if a file fails its own check.
    uint64_t sum = 0;
    for (uint32_t i = 0; i < manager.GetEntryCount(); ++i) {
      const PackageFileEntry& entry = manager.GetFileEntries()[i];
      sum += entry.size;
      CheckFile(name, prefix, entry);
    }
    if (sum != header.total_size) {
      Problem(manifest_url + ": total_size " + std::to_string(header.total_size) +
              " is not the sum of its file sizes, " + std::to_string(sum));
    }
  }

  // The folder where the package's files are assembled as the installer stages them.
  std::string Staging(const std::string& package) const { return work_ + "/stage/" + package; }

  // Relies on CheckFile having staged the package's files, and runs only if CheckPackage found no
  // problem.
  void CheckStatement(const std::string& package) {
    fs::create_directories(Staging(package));
    const PackageManagement::PackageCheck check = PackageManagement::CheckStagedPackage(
        Wide(Staging(package)), Wide(work_ + "/install"), Wide(package), options_.keys);
    if (check != PackageManagement::PackageCheck::kVerified) {
      Problem("package " + package + ": signed statement check fails (" +
              PackageManagement::PackageCheckName(check) + "); a signed installer refuses it");
    }
    // The staged copies go whatever the verdict, and a failed removal is not a problem of the
    // tree.
    std::error_code ignored;
    fs::remove_all(Staging(package), ignored);
  }

  // Names what made the installer's manifest reader refuse the manifest.
  void ExplainManifest(const std::string& url, const std::string& package,
                       const Library::String& path) {
    // Compared again at the end, so that a refused manifest yields at least one problem even if
    // none of the tests here finds the cause.
    const size_t before = result_.problems.size();
    for (const wchar_t* key : {L"casino_name", L"skin_name", L"casino_release", L"package_name",
                               L"package_version", L"created_on"}) {
      if (IniReadString(path, L"Manifest", key, L"", 260).IsEmpty()) {
        Problem(url + ": Manifest key " + Narrow(Library::String(key)) + " is missing or empty");
      }
    }
    const uint32_t count =
        ParseUnsignedDecimal(IniReadString(path, L"Manifest", L"file_count", L"0", 260));
    if (count == 0) Problem(url + ": file_count is 0");
    if (ParseUnsignedDecimal(IniReadString(path, L"Manifest", L"total_size", L"0", 260)) == 0) {
      Problem(url + ": total_size is 0");
    }
    // file_count comes from the manifest, so the second bound keeps an absurd value from running
    // the loop, and its problem list, into the billions.
    for (uint32_t i = 1; i <= count && i <= 100000; ++i) {
      const std::wstring section = L"file" + std::to_wstring(i);
      const Library::String local = IniReadString(path, section.c_str(), L"local_file", L"", 260);
      const Library::String remote = IniReadString(path, section.c_str(), L"remote_file", L"", 260);
      const std::string where = "package " + package + ", file " + Narrow(local);
      if (local.IsEmpty() || remote.IsEmpty()) {
        Problem(url + ": [file" + std::to_string(i) + "] lacks local_file or remote_file");
      } else if (!IsSafeLocalFile(local)) {
        Problem(where + ": local_file would leave the install folder");
      }
    }
    if (result_.problems.size() == before)
      Problem(url + ": the installer cannot load " + package + ".ini");
  }

  // Fetches one file and compares its unpacked content with the manifest's size and CRC. With keys
  // it also leaves a copy in the staging folder for CheckStatement.
  void CheckFile(const std::string& package, const std::string& prefix,
                 const PackageFileEntry& entry) {
    // Counted before the checks, so refused and unfetchable files are included.
    ++result_.files;
    const std::string local = Narrow(entry.local_file);
    const std::string remote = Narrow(entry.remote_file);
    const std::string where = "package " + package + ", file " + local;
    if (!IsSafeLocalFile(entry.local_file)) {
      Problem(where + ": local_file would leave the install folder");
      return;
    }
    std::string fetched;
    if (!Fetch(prefix + remote, &fetched)) return;
    std::string content = fetched;
    if (EndsWithZip(remote)) {
      // The installer unpacks the archive beside the target and expects the
      // target's own name from it.
      const std::string folder = Scratch();
      // For local_file "media\logo.bmp" and remote_file "logo.bmp.zip" the archive has to yield
      // "logo.bmp" at its top. From here on content means the unpacked file, so size and CRC are
      // not those of the archive.
      content = folder + "/" + BaseName(local);
      if (UnzipToFolder(Wide(fetched), Wide(folder)) != kUnzipOk || !fs::is_regular_file(content)) {
        Problem(where + ": " + prefix + remote + " is not a zip archive that unpacks to " +
                BaseName(local));
        return;
      }
    }
    uint32_t crc = 0;
    FileCrc32(Wide(content), &crc);
    const uint64_t size = fs::file_size(content);
    if (size != entry.size) {
      Problem(where + ": " + std::to_string(size) + " bytes, the manifest says " +
              std::to_string(entry.size));
    }
    if (crc != entry.crc) {
      char text[96];
      std::snprintf(text, sizeof(text), ": CRC %08x, the manifest says %08x", crc, entry.crc);
      Problem(where + text);
    }
    if (!options_.keys.empty()) {
      // A backslash is an ordinary character in a file name here, so without SlashPath
      // "media\logo.bmp" would become one oddly named file instead of logo.bmp in media.
      // IsSafeLocalFile above has to run before the path is joined.
      const fs::path staged = fs::path(Staging(package)) / SlashPath(local);
      std::error_code error;
      fs::create_directories(staged.parent_path(), error);
      // Overwrites the error of create_directories, which loses nothing: without the parent folder
      // the copy fails too. The recorded problem then keeps CheckStatement from judging an
      // incomplete folder.
      fs::copy_file(content, staged, fs::copy_options::overwrite_existing, error);
      if (error) Problem(where + ": cannot stage it for the statement check: " + error.message());
    }
  }

  void CheckWholeArchive(const Library::String& list_path, const std::string& name) {
    const std::string url = name + ".zip";
    std::string archive;
    std::string why;
    // Calls the source directly instead of Fetch, so that the message can say which road failed.
    if (source_.Fetch(url, Scratch() + "/download", &archive, &why) != FetchOutcome::kFetched) {
      Problem(url + " (the whole-archive road): " + why);
      return;
    }
    const Library::String wide_name = Wide(name);
    uint32_t crc = 0;
    FileCrc32(Wide(archive), &crc);
    if (crc != URLDownloadTools::GetExpectedPackageCRC(list_path, wide_name)) {
      Problem(url + ": CRC differs from the list's crc");
    }
    const uint64_t size = fs::file_size(archive);
    const uint32_t listed = URLDownloadTools::GetPackageSize(list_path, wide_name, true);
    if (size != listed) {
      Problem(url + ": " + std::to_string(size) + " bytes, the list's zipped_size says " +
              std::to_string(listed));
    }
    // Only whether it unpacks matters; the contents are not compared with the manifest.
    if (UnzipToFolder(Wide(archive), Wide(Scratch())) != kUnzipOk) {
      Problem(url +
              ": does not unpack (damaged or truncated archive, or an entry name that "
              "leaves its folder)");
    }
  }

  TreeSource& source_;
  // A reference, as is the source: both must outlive the Checker.
  const CheckOptions& options_;
  std::string work_;
  CheckResult result_;
  int scratch_count_ = 0;
  bool last_fetch_unreachable_ = false;
};

}  // namespace

CheckResult CheckCdnTree(TreeSource& source, const CheckOptions& options) {
  // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
  // literal. Afterwards it holds the path of the new folder.
  char folder[] = "/tmp/casino-ops-check.XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    CheckResult result;
    result.problems.push_back("cannot make a work folder in /tmp");
    return result;
  }
  CheckResult result = Checker(source, options, folder).Run();
  // With an error_code remove_all does not throw on a file it cannot delete, so leftovers in /tmp
  // do not cost the caller the result.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return result;
}

}  // namespace casino_ops
