/*
 * Brings the package list, or the staged files of one package, into line with the CDN on a worker
 * thread that start() creates. ThreadMain enters a COM apartment and runs the list job or the
 * package job; both hold the lock from DownloadJobLock() while they work, so jobs take turns. A
 * per-file package job goes from the list to the package's manifest, compares CRCs in the staging
 * and install folders, copies or fetches what the stage lacks, then prunes leftovers. Steps hand
 * DWNLDERR_ codes upward, and the job methods turn the last one into done() or FailWithCode(). The
 * byte counters and report times are shared with the progress methods, while Cancel() and
 * SetThroughput() act on the running job from outside.
 */
#include "cdn/cdn_smart_package_download.h"

#include <objbase.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cdn/cdn_schema.h"
#include "cdn/download_errors.h"
#include "cdn/download_job_lock.h"
#include "cdn/fetch_pool.h"
#include "cdn/file_crc.h"
#include "cdn/ini_reader.h"
#include "cdn/make_folders.h"
#include "cdn/package_list.h"
#include "cdn/trace.h"
#include "cdn/verified_packages.h"
#include "library/os_clock.h"
#include "library/os_file.h"
#include "library/path.h"
#include "packages/staged_package_check.h"

namespace {

using CdnSchema::kCheckSuffix;
using CdnSchema::kListFile;
using CdnSchema::kZipSuffix;

// The package list's signature file: package_list.ini.sig beside the list.
constexpr wchar_t kSignatureSuffix[] = L".sig";
// Inside _patch: the partial copies of cut transfers, a folder per package
// (_patch\_partial\<P>\<local_file>). Kept apart from the staged package, so
// nothing of an unfinished transfer is ever installed.
constexpr wchar_t kPartialFolder[] = L"_partial";
// How often the job looks at its transfers: cancel, stall and progress.
constexpr uint32_t kWatchSliceMs = 50;

// The parts are plain pointers, often Text() of temporaries in the caller's argument list. Those
// live until the full call expression ends, so the text is still there when it is copied into the
// result.
Library::String Concat(std::initializer_list<const wchar_t*> parts) {
  Library::String result;
  for (const wchar_t* part : parts) result += Library::String(part);
  return result;
}

// The name goes to the trace log; the report receives the number itself. A cancel shares its name
// with a communication error, and a code without a case here, such as DWNLDERR_NOT_VERIFIED, gets
// the default name.
const wchar_t* FailureName(uint32_t code) {
  switch (code) {
    case DWNLDERR_CANCELLED:
    case DWNLDERR_COMMUNICATION_ERROR:
      return L"PkgDwnldCommError";
    case DWNLDERR_DOWN_FOR_MAINT:
      return L"PkgDwnldServerMaintainance";
    case DWNLDERR_FILE_NOT_FOUND:
      return L"PkgDwnldPackageUnknown";
    case DWNLDERR_OPEN_FAILED:
      return L"PkgDwnldOpenFailed";
    case DWNLDERR_WRITE_FAILED:
      return L"PkgDwnldWriteFailed";
    case DWNLDERR_TRANSFER_ERROR:
      return L"PkgDwnldPackageTransferError";
    default:
      return L"PkgDwnldUnrecognizedError";
  }
}

// False for a folder, and also for a path whose attributes cannot be read for whatever reason, so
// callers treat an unreadable file like a missing one.
bool IsFile(const Library::String& path) {
  const DWORD attributes = GetFileAttributesW(path.Text());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A list the synchroniser can work from (PackageList::IsReadable). Anything
// else (an error page, a cut or empty file) would make every package look
// absent, and a run would "succeed" without installing anything.
bool IsReadablePackageList(const Library::String& list_path) {
  URLDownloadTools::PackageList list;
  return list.Load(list_path) && list.IsReadable();
}

// Where FindCorrectFile found a file, and whether its CRC was right.
enum class Found { kNowhere, kPatch, kInstall };

// `where` names the copy whose CRC was computed, even when that CRC was wrong; kNowhere comes with
// `correct` false.
struct FileCheck {
  Found where = Found::kNowhere;
  bool correct = false;
};

// Which files a folder tree holds, from one listing per folder, made when a file
// of that folder is first asked for. A package of thousands of files is checked
// against two trees that mostly hold none of them (a fresh installation): a few
// listings instead of thousands of failed opens.
class FolderContents {
 public:
  explicit FolderContents(const Library::String& root) : root_(root) {}

  // False when the listing shows no file of that name; true otherwise (also
  // when the folder could not be listed: the open then decides).
  bool MayHold(const Library::String& relative) {
    // Names are compared lower-cased with backslashes, as Windows file names ignore case.
    // "Data/Img/A.png" becomes folder "data\img" and name "a.png"; a name without a separator
    // belongs to the root, whose key is the empty string.
    Library::String lower = relative;
    lower.ToLower();
    lower.Replace(Library::String(L"/"), Library::String(L"\\"));
    const std::wstring text(lower.Text());
    const size_t cut = text.rfind(L'\\');
    const std::wstring folder = cut == std::wstring::npos ? std::wstring() : text.substr(0, cut);
    const std::wstring name = cut == std::wstring::npos ? text : text.substr(cut + 1);
    auto found = folders_.find(folder);
    // A listing is kept once made, so files added or removed afterwards go unnoticed. Ask while
    // the tree is not being changed.
    if (found == folders_.end()) found = folders_.emplace(folder, List(folder)).first;
    return !found->second.listed || found->second.names.count(name) != 0;
  }

 private:
  // With `listed` false the names may be incomplete and prove nothing; with `listed` true a name
  // that is not in the set is absent from the folder.
  struct Listing {
    bool listed = false;
    std::unordered_set<std::wstring> names;
  };

  Listing List(const std::wstring& folder) const {
    Listing result;
    Library::Path path(root_);
    if (!folder.empty()) path = path.Joined(folder.c_str());
    Library::Os::FolderListing listing;
    if (!listing.Open(path.Joined(L"*").Text())) {
      // A folder that is not there holds nothing; any other refusal decides nothing.
      const uint32_t error = Library::Os::LastError();
      result.listed =
          error == Library::Os::kErrorPathNotFound || error == Library::Os::kErrorFileNotFound;
      return result;
    }
    do {
      // Subfolders are left out, so a folder bearing the name of a wanted file does not count as
      // that file.
      if (listing.IsDirectory()) continue;
      Library::String name = listing.Name();
      name.ToLower();
      result.names.insert(std::wstring(name.Text()));
    } while (listing.Next());
    // Next() gives false both at the end and on an error. A listing cut short by an error must not
    // pass as complete, or files that exist would look absent and be fetched again.
    result.listed = Library::Os::LastError() == Library::Os::kErrorNoMoreFiles;
    return result;
  }

  Library::String root_;
  std::unordered_map<std::wstring, Listing> folders_;
};

// The staged copy is tried first, and if its CRC can be computed it settles the answer. A staged
// copy with a wrong CRC therefore gives "not correct" without a look at the install folder, and
// SyncPackage fetches the file.
FileCheck FindCorrectFile(const Library::String& patch_folder,
                          const Library::String& install_folder, const PackageFileEntry& entry,
                          FolderContents* patch_contents, FolderContents* install_contents) {
  FileCheck check;
  uint32_t crc = 0;
  if (patch_contents->MayHold(entry.local_file) &&
      FileCrc32(Library::Path(patch_folder).Joined(entry.local_file).Str(), &crc)) {
    check.where = Found::kPatch;
  } else if (install_contents->MayHold(entry.local_file) &&
             FileCrc32(Library::Path(install_folder).Joined(entry.local_file).Str(), &crc)) {
    check.where = Found::kInstall;
  } else {
    return check;
  }
  check.correct = crc == entry.crc;
  return check;
}

// What a staged package may hold: its files and the folders on their way, by
// their relative paths lower-cased ('\\' separators). Built once per package, so
// pruning a staged package of thousands of files stays linear.
struct StagedNames {
  std::unordered_set<std::wstring> files;
  std::unordered_set<std::wstring> folders;

  // The listed paths must already use backslashes. "Data\Img\a.png" puts "data\img\a.png" into
  // `files`, and "data" and "data\img" into `folders`.
  explicit StagedNames(const std::vector<Library::String>& listed) {
    for (Library::String file : listed) {
      file.ToLower();
      const std::wstring text(file.Text());
      files.insert(text);
      for (size_t cut = text.find(L'\\'); cut != std::wstring::npos;
           cut = text.find(L'\\', cut + 1)) {
        folders.insert(text.substr(0, cut));
      }
    }
  }
  // Must fold case exactly as the constructor does; a difference would make PruneStaged delete
  // files that the manifest lists.
  static std::wstring Key(const Library::String& relative) {
    Library::String lower = relative;
    lower.ToLower();
    return std::wstring(lower.Text());
  }
};

// Deletes below `folder` (the staged package, `relative` its path inside it) every file
// the manifest does not list and every folder that leads to none it lists: what an earlier
// failed or interrupted unpack left must never be moved into the installation.
void PruneStaged(const Library::Path& folder, const Library::String& relative,
                 const StagedNames& listed) {
  // The names are collected and the listing closed before anything is deleted or entered, so the
  // enumeration does not run over a folder that is changing, and the recursion keeps no listing
  // open per level.
  std::vector<Library::String> names;
  std::vector<bool> folders;
  Library::Os::FolderListing listing;
  const Library::Path pattern = folder.Joined(L"*");
  for (bool more = listing.Open(pattern.Text()); more; more = listing.Next()) {
    const Library::String& name = listing.Name();
    if (name.Compare(L".") == 0 || name.Compare(L"..") == 0) continue;
    names.push_back(name);
    // A link to a folder is recorded as a non-folder, so pruning neither descends through it nor
    // deletes a tree by way of it.
    folders.push_back(listing.IsDirectory() && !listing.IsLink());
  }
  listing.Close();
  for (size_t i = 0; i < names.size(); ++i) {
    const Library::String inner =
        relative.IsEmpty() ? names[i] : relative + Library::String(L"\\") + names[i];
    const Library::Path path = folder.Joined(names[i]);
    const std::wstring key = StagedNames::Key(inner);
    // Kind and name must both agree. A file where the manifest needs a folder, or a folder where
    // it needs a file, falls through to the deletion, since it would block the right item at that
    // path.
    if (folders[i] && listed.folders.count(key) != 0) {
      PruneStaged(path, inner, listed);
    } else if (!folders[i] && listed.files.count(key) != 0) {
      continue;
    } else {
      Trace(1, L"    Removing leftover %s from Patch Dir\n", path.Text());
      if (folders[i]) {
        Library::DeleteTree(path);
      } else {
        Library::DeletePath(path);
      }
    }
  }
}

}  // namespace

// progressHandler keeps a pointer to this object, so the job must stay at its address. packageForm
// is what makes ThreadMain choose the package job. `report` may be null, in which case the job
// runs without messages.
CDNSmartPackageDownload::CDNSmartPackageDownload(
    WorkerReport* report, const Library::String& base_url,
    const PackageManagement::InstallLayout& install_layout, const Library::String& package_name)
    : progressHandler(this),
      packageManager(package_name),
      reportTo(report),
      packageForm(true),
      baseUrl(base_url),
      layout(install_layout),
      packageName(package_name) {}

// The list form has no package, hence the empty name for packageManager; packageForm is not set
// here.
CDNSmartPackageDownload::CDNSmartPackageDownload(
    WorkerReport* report, const Library::String& base_url,
    const PackageManagement::InstallLayout& install_layout)
    : progressHandler(this),
      packageManager(Library::String()),
      reportTo(report),
      baseUrl(base_url),
      layout(install_layout) {}

CDNSmartPackageDownload::~CDNSmartPackageDownload() {
  // The worker uses this object through a plain pointer, so it must have ended before the members
  // go. Nothing is cancelled here: call Cancel() first for a quick end. Destroying the job on its
  // own worker thread would wait for ever.
  if (thread.Get() != nullptr) WaitForSingleObject(thread.Get(), INFINITE);
}

// One object serves for one job: the handle stays after the worker has ended, so a later call
// returns false. After a failed CreateThread the handle is null and start() can be called again.
bool CDNSmartPackageDownload::start() {
  if (baseUrl.IsEmpty() || thread.Get() != nullptr) return false;
  // Created suspended so that the handle is stored before the worker can look
  // at its own priority through it.
  DWORD id = 0;
  thread.Reset(
      CreateThread(nullptr, 0, &CDNSmartPackageDownload::ThreadMain, this, CREATE_SUSPENDED, &id));
  if (thread.Get() == nullptr) {
    Trace(1, L"ERROR: CreateThread failed in CDNSmartPackageDownload::start()\n");
    if (reportTo != nullptr) reportTo->ServerError(DWNLDERR_UNRECOGNIZED);
    return false;
  }
  ResumeThread(thread.Get());
  return true;
}

bool CDNSmartPackageDownload::IsRunning() const {
  // A wait of zero only polls: the thread handle is signalled once the worker has ended, so a
  // time-out means it still runs. Before start() the answer is false.
  return thread.Get() != nullptr && WaitForSingleObject(thread.Get(), 0) == WAIT_TIMEOUT;
}

// Returns without waiting for the worker. cancelFlag is the flag shared with the fetch pool, so it
// is set alongside the job's own. Level 0 brings a slowed worker back to normal priority, so that
// it gets processor time to notice the cancel.
void CDNSmartPackageDownload::Cancel() {
  cancelled.exchange(1);
  cancelFlag->store(true);
  SetThroughput(0);
}

// The URL moniker is a COM object: the worker joins an apartment of its own
// for the length of its job.
DWORD WINAPI CDNSmartPackageDownload::ThreadMain(void* self) {
  auto* job = static_cast<CDNSmartPackageDownload*>(self);
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (job->packageForm) {
    job->RunPackageJob();
  } else {
    job->RunListJob();
  }
  // A successful CoInitializeEx, S_FALSE included, has to be balanced by one CoUninitialize; a
  // failed one must not be.
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

void CDNSmartPackageDownload::RunListJob() {
  // Held until the method returns, so the closing report calls are made under the lock. A report
  // handler that waited there for another job to finish would block both.
  Library::ScopedLock hold(DownloadJobLock());
  const uint32_t result = SyncPackageList();
  Trace(1, L"\n");
  if (result != DWNLDERR_NONE) {
    FailWithCode(result);
  } else {
    done(true);
  }
}

void CDNSmartPackageDownload::RunPackageJob() {
  Library::ScopedLock hold(DownloadJobLock());
  VerifiedPackages::ClearIfRequested();
  if (IsCancelled()) return;
  // The list on disk is used as it stands unless it is missing. A Lobby job at throughput level 0
  // refreshes it in any case; at a slow level it does not.
  if (!IsFile(layout.PackageList().Str()) ||
      (packageName.CompareNoCase(L"Lobby") == 0 && GetThroughput() == 0)) {
    const uint32_t listed = SyncPackageList();
    if (listed != DWNLDERR_NONE) {
      FailWithCode(listed);
      return;
    }
  }
  uint32_t result = DWNLDERR_NONE;
  // Comes after the list step because a changed list empties this set: a package verified against
  // the old list must be checked again.
  if (VerifiedPackages::Verified().Contains(packageName)) {
    Trace(1, L"PACKAGE SYNC SKIPPED: Package previously downloaded/verified: %s\n",
          packageName.Text());
  } else {
    result = RunStrategy();
    // A cancel is final and gets no second attempt. If the list cannot be fetched for the repair,
    // its code replaces the first failure.
    if (result != DWNLDERR_NONE && result != DWNLDERR_CANCELLED) {
      // One repair: the list may have changed under the job.
      const uint32_t listed = SyncPackageList();
      if (listed != DWNLDERR_NONE) {
        result = listed;
      } else {
        Trace(1, L"RETRY: Attempt to repair download for %s", packageName.Text());
        // In a per-file run, files that already arrived pass their CRC check this time, so what is
        // fetched is what is still missing or wrong.
        result = RunStrategy();
      }
    }
  }
  if (result != DWNLDERR_NONE) {
    FailWithCode(result);
  } else {
    VerifiedPackages::Verified().Add(packageName);
    done(true);
  }
}

uint32_t CDNSmartPackageDownload::RunStrategy() {
  switch (strategy) {
    case PerFileSync:
      return SyncPackage();
    case WholeArchive:
      return DownloadWholePackage();
    default:
      return DWNLDERR_UNRECOGNIZED;
  }
}

// Fetches the small check value first and the zipped list only when the list on disk does not
// match it. When this returns DWNLDERR_NONE the list is in place and matches its check value, and
// with listSigned set its signature has passed as well.
uint32_t CDNSmartPackageDownload::SyncPackageList() {
  Trace(1, L"PACKAGE_LIST.INI SYNC BEGIN\n");
  // Reset here because a package job can come through twice, once at the start and once for the
  // repair.
  listChanged = false;
  MakeFolders(layout.PackageList().Str());
  Trace(1, L"    Downloading file: %s.crc\n", kListFile);
  const Library::String crc_path = Concat({layout.PackageList().Text(), kCheckSuffix});
  uint32_t result = URLDownloadTools::DownloadFile(
      baseUrl, Concat({baseUrl.Text(), L"/", kListFile, kCheckSuffix}), crc_path, 0, &cancelHandler,
      true);
  if (result == DWNLDERR_NONE) {
    if (CheckFileAgainstCrcFile(layout.PackageList().Str())) {
      Trace(1, L"    Already have correct %s.zip\n", kListFile);
    } else {
      Trace(1, L"    Downloading file: %s.zip\n", kListFile);
      result = URLDownloadTools::DownloadFile(baseUrl,
                                              Concat({baseUrl.Text(), L"/", kListFile, kZipSuffix}),
                                              layout.PackageList().Str(), 0, &cancelHandler, true);
      if (result == DWNLDERR_NONE) {
        // Set before the new list is checked: the old list has been replaced even if the new one
        // is then rejected, so the cached downloads and the verified set have to go in both cases.
        listChanged = true;
        // The new list must be the one its check value describes, and one the
        // synchroniser can read; otherwise it goes, so the next job fetches it
        // again.
        if (!CheckFileAgainstCrcFile(layout.PackageList().Str())) {
          Trace(1, L"    ERROR: %s does not match its check value\n", layout.PackageList().Text());
          result = DWNLDERR_TRANSFER_ERROR;
        } else if (!IsReadablePackageList(layout.PackageList().Str())) {
          Trace(1, L"    ERROR: %s is not a readable package list\n", layout.PackageList().Text());
          result = DWNLDERR_UNRECOGNIZED;
        }
        if (result != DWNLDERR_NONE) DeleteFileW(layout.PackageList().Text());
      }
    }
  }
  if (result == DWNLDERR_NONE && listSigned) {
    // The signature is small and fetched every time: the list in place may be
    // one whose signature was never seen.
    const Library::String signature_path = Concat({layout.PackageList().Text(), kSignatureSuffix});
    Trace(1, L"    Downloading file: %s%s\n", kListFile, kSignatureSuffix);
    result = URLDownloadTools::DownloadFile(
        baseUrl, Concat({baseUrl.Text(), L"/", kListFile, kSignatureSuffix}), signature_path, 0,
        &cancelHandler, true);
    if (result == DWNLDERR_NONE &&
        !PackageManagement::CheckSignedFile(layout.PackageList().Str(), listKeys)) {
      Trace(1, L"    ERROR: %s is not signed by a trusted key\n", layout.PackageList().Text());
      result = DWNLDERR_NOT_VERIFIED;
    }
    // A signature that could not be fetched is handled like one that does not fit. RunPackageJob
    // uses whatever list file it finds, so a list without a confirmed signature must not stay;
    // once it is gone, the next package job fetches it anew.
    if (result != DWNLDERR_NONE) {
      DeleteFileW(layout.PackageList().Text());
      DeleteFileW(signature_path.Text());
    }
  }
  Trace(1, L"PACKAGE_LIST.INI SYNC %s\n", result == DWNLDERR_NONE ? L"COMPLETE" : L"FAILED");
  // Does not depend on `result`, so it also runs when the new list was turned down.
  if (listChanged) {
    URLDownloadTools::PurgeDownloadCache(baseUrl);
    VerifiedPackages::Verified().Clear();
  }
  return result;
}

Library::String CDNSmartPackageDownload::PatchFolder(const Library::String& spelled) const {
  return layout.StagingFolder(spelled).Str();
}

bool CDNSmartPackageDownload::IsFileListCurrent(const URLDownloadTools::PackageList& list,
                                                int section, const Library::String& manifest_path) {
  namespace Manifest = CdnSchema::Manifest;
  // Being unable to read the manifest counts as "not current", which makes SyncPackage download
  // it.
  if (!IsFile(manifest_path)) return false;
  IniDocument manifest;
  if (!manifest.Load(manifest_path)) return false;
  // The version is compared as the list's reader sees it (its buffer).
  const Library::String version =
      manifest.GetString(Manifest::kSection.wide, Manifest::kPackageVersion.wide, L"",
                         CdnSchema::List::kPackageVersion.units);
  const uint32_t total = ParseUnsignedDecimal(manifest.GetString(
      Manifest::kSection.wide, Manifest::kTotalSize.wide, L"0", Manifest::kTotalSize.units));
  // Both sides must agree: equal versions with totals of 5000 and 6000 bytes still mean a new
  // download. The false selects the unpacked size, the counterpart of the manifest's total;
  // DownloadWholePackage passes true for the archive's size.
  return version == list.Version(section) && total == list.Size(section, false);
}

// Writes `result` only when it returns false. `spelled` receives the list's own spelling of the
// name; requests match without regard to case, but URL paths may not, so URLs and folders are
// built from `spelled`.
bool CDNSmartPackageDownload::OpenPackage(ListedPackage* package, uint32_t* result) {
  if (!package->list.Load(layout.PackageList().Str()) || !package->list.IsReadable()) {
    Trace(1, L"ERROR: %s is not a readable package list\n", layout.PackageList().Text());
    *result = DWNLDERR_UNRECOGNIZED;
    return false;
  }
  package->section = package->list.SectionNumber(packageName, &package->spelled);
  // A package the list does not name counts as success: the callers return DWNLDERR_NONE, no
  // repair run follows, and the job ends with done(true).
  if (package->section == 0) {
    Trace(1, L"WARNING: Request ignored for non-existent package -- %s\n", packageName.Text());
    *result = DWNLDERR_NONE;
    return false;
  }
  return true;
}

uint32_t CDNSmartPackageDownload::SyncPackage() {
  ListedPackage package;
  uint32_t opened = DWNLDERR_NONE;
  if (!OpenPackage(&package, &opened)) return opened;
  const URLDownloadTools::PackageList& list = package.list;
  const int section = package.section;
  const Library::String& spelled = package.spelled;
  Trace(1, L"PACKAGE SYNC BEGIN: %s\n", spelled.Text());
  const Library::String folder = list.RemoteFolder(section);
  const Library::String display =
      Concat({CdnSchema::kInstalledFolder, L"/", spelled.Text(), CdnSchema::kManifestSuffix});
  const Library::String manifest_path = layout.Manifest(spelled).Str();

  if (IsFileListCurrent(list, section, manifest_path)) {
    Trace(1, L"    Already have correct file list -- %s\n", display.Text());
  } else {
    Trace(1, L"    Downloading package's file list -- %s\n", display.Text());
    MakeFolders(manifest_path);
    const uint32_t result = URLDownloadTools::DownloadFile(
        baseUrl,
        Concat({baseUrl.Text(), L"/", folder.Text(), L"/", CdnSchema::kInstalledFolder, L"/",
                spelled.Text(), CdnSchema::kManifestSuffix, kZipSuffix}),
        manifest_path, 0, &cancelHandler, true);
    if (result != DWNLDERR_NONE) {
      Trace(1, L"ERROR: failed downloading package's file list -- %s\n", spelled.Text());
      return result;
    }
  }
  // A manifest that cannot be loaded fails this run, and RunPackageJob then makes its one repair
  // attempt.
  if (!packageManager.LoadPackage(manifest_path)) return DWNLDERR_UNRECOGNIZED;

  // Clears what an earlier run counted. It also leaves startTime unset, so the reports during the
  // file check post byte counts without a rate; the clock starts with the transfers.
  ClearProgress(packageManager.GetTotalSize());
  ReportProgress(true);

  const Library::String patch_folder = PatchFolder(spelled);
  const PackageFileEntry* entries = packageManager.GetFileEntries();
  const uint32_t count = packageManager.GetFileCount();
  bool from_patch = false;
  // Both lists point into packageManager's entries, so the package must not be loaded again while
  // they are in use.
  std::vector<const PackageFileEntry*> to_copy;
  std::vector<const PackageFileEntry*> to_fetch;
  // These snapshots serve the check loop alone. The copies and fetches that change the staging
  // folder come after it.
  FolderContents patch_contents(patch_folder);
  FolderContents install_contents(layout.Root());
  // A cancel can leave both lists incomplete. The copy and fetch steps test for it again, and the
  // method then returns DWNLDERR_CANCELLED before it reaches the pruning.
  for (uint32_t i = 0; i < count && !IsCancelled(); ++i) {
    const PackageFileEntry& entry = entries[i];
    const FileCheck check =
        FindCorrectFile(patch_folder, layout.Root(), entry, &patch_contents, &install_contents);
    if (!check.correct) {
      to_fetch.push_back(&entry);
      continue;
    }
    if (check.where == Found::kPatch) {
      Trace(1, L"    Already have correct file, %s, in Patch Dir\n", entry.local_file.Text());
      from_patch = true;
    } else {
      Trace(1, L"    Already have correct file, %s, in Install Dir\n", entry.local_file.Text());
      to_copy.push_back(&entry);
    }
    // Files already present count as done, because the total covers the whole package; FetchFiles
    // credits the bytes of the others.
    bytesDone += entry.size;
    bytesPending += entry.size;
    ReportProgress(true);
  }

  uint32_t error = DWNLDERR_NONE;
  // Files already right in the install folder join the staged package only
  // when the package is staged at all.
  if (!to_fetch.empty() && !to_copy.empty()) {
    int copied = 0;
    for (const PackageFileEntry* entry : to_copy) {
      if (IsCancelled() || error != DWNLDERR_NONE) break;
      const Library::String source = Library::Path(layout.Root()).Joined(entry->local_file).Str();
      const Library::String target = Library::Path(patch_folder).Joined(entry->local_file).Str();
      MakeFolders(target);
      if (CopyFileW(source.Text(), target.Text(), FALSE)) {
        ++copied;
        // CopyFileW carries attributes over, and a read-only staged file would resist being
        // overwritten or deleted later.
        SetFileAttributesW(target.Text(), FILE_ATTRIBUTE_NORMAL);
      } else {
        Trace(1, L"ERROR: CopyFile(%s,%s) failed (error=%d)\n", source.Text(), target.Text(),
              static_cast<int>(GetLastError()));
        error = DWNLDERR_WRITE_FAILED;
      }
    }
    Trace(1, L"    Copied %d of %d files from Install Dir to Patch Dir for %s\n", copied,
          static_cast<int>(to_copy.size()), spelled.Text());
  }

  int fetched = 0;
  if (error == DWNLDERR_NONE && !to_fetch.empty() && !IsCancelled()) {
    // Started here so that the time spent on CRC checks does not lower the computed rate. With
    // both times equal, the first timed report comes a full interval later.
    startTime = Library::TickCountMs();
    lastReportTime = startTime;
    std::vector<CdnFetch::FileJob> files;
    files.reserve(to_fetch.size());
    const Library::Path partial_folder =
        layout.StagingRoot().Joined(kPartialFolder).Joined(spelled);
    for (const PackageFileEntry* entry : to_fetch) {
      CdnFetch::FileJob file;
      file.url = Concat({baseUrl.Text(), L"/", folder.Text(), L"/", entry->remote_file.Text()});
      file.target = Library::Path(patch_folder).Joined(entry->local_file).Str();
      file.shown = entry->local_file;
      file.crc = entry->crc;
      file.size = entry->size;
      // A URL ending in ".zip" delivers an archive of the file, while `crc` and `size` from the
      // manifest describe the unpacked file.
      file.unpack = URLDownloadTools::EndsWithZip(file.url);
      // The job list is completed before the pool starts, so a path that does not fit fails the
      // package before any file is requested.
      if (!URLDownloadTools::FitsPathLimit(file.target, 0, L"DownloadFile")) {
        error = DWNLDERR_WRITE_FAILED;
        break;
      }
      // A partial copy needs room for its working names; without it the file
      // can still be fetched in memory.
      const Library::String partial = partial_folder.Joined(entry->local_file).Str();
      // The relative name's length: the target less the folder and one separator. With a folder of
      // 40 units and a target of 60 it is 60 - 41 = 19; a partial path of 69 then gives 69 + 11 +
      // 19 = 99, within the 259 that MAX_PATH - 1 allows. At 229 the sum is exactly 259 and still
      // fits; at 230 file.partial stays unset.
      const int32_t name_units = file.target.Length() - (patch_folder.Length() + 1);
      if (partial.Length() + 11 + name_units <= MAX_PATH - 1) file.partial = partial;
      files.push_back(std::move(file));
    }
    if (error == DWNLDERR_NONE) error = FetchFiles(std::move(files), &fetched);
  }
  // This return and the cancelled one below leave the staged and partial files where they are, so
  // a later run can recognise finished files by their CRC.
  if (error != DWNLDERR_NONE) {
    Trace(1, L"PACKAGE SYNC FAILED: sync failed for: %s\n", spelled.Text());
    return error;
  }
  if (IsCancelled()) {
    Trace(1, L"PACKAGE SYNC CANCELLED: Cancelled download for: %s\n", spelled.Text());
    return DWNLDERR_CANCELLED;
  }
  // Pruning matters when the staging folder is kept. With nothing fetched and nothing found there,
  // the whole folder is deleted further down instead.
  if (fetched > 0 || from_patch) {
    std::vector<Library::String> files;
    for (uint32_t i = 0; i < count; ++i) {
      Library::String file = entries[i].local_file;
      // Manifests may use either separator, but PruneStaged builds its keys with backslashes; an
      // unconverted "data/a.dll" would match nothing and its staged file would be deleted.
      file.Replace(Library::String(L"/"), Library::String(L"\\"));
      files.push_back(file);
    }
    PruneStaged(Library::Path(patch_folder), Library::String(), StagedNames(files));
  }
  // The package is whole: no partial copy of it is needed any more, and the
  // partial folder goes once it holds no other package's.
  const Library::Path partial_root = layout.StagingRoot().Joined(kPartialFolder);
  if (Library::IsDirectory(partial_root)) {
    Library::DeleteTree(partial_root.Joined(spelled));
    Library::Os::RemoveDir(partial_root.Text());
  }
  // With 10 files in the manifest and 3 fetched, the line reads "7 unchanged, 3 new".
  if (fetched > 0) {
    Trace(1, L"PACKAGE SYNC COMPLETE: %d unchanged, %d new in %s\n",
          static_cast<int>(count) - fetched, fetched, spelled.Text());
  } else if (from_patch) {
    Trace(1,
          L"PACKAGE SYNC COMPLETE: All files are all correct, but from _patch -- leaving "
          L"directory: %s\n",
          spelled.Text());
  } else {
    Trace(1, L"PACKAGE SYNC COMPLETE: All files are correct -- removing _patch directory: %s\n",
          spelled.Text());
    // The install folder already holds the right version of the whole package, so nothing is left
    // to install from the stage.
    Library::DeleteTree(Library::Path(patch_folder));
  }
  return DWNLDERR_NONE;
}

// Fetches the package as one archive without comparing individual files first. progressHandler is
// passed in place of cancelHandler, so the transfer's status calls feed the byte counters.
uint32_t CDNSmartPackageDownload::DownloadWholePackage() {
  ListedPackage package;
  uint32_t opened = DWNLDERR_NONE;
  if (!OpenPackage(&package, &opened)) return opened;
  Trace(1, L"PACKAGE DOWNLOAD BEGIN: %s\n", package.spelled.Text());
  // The true selects the archive's size, because the bytes counted here are those of the zip.
  ClearProgress(package.list.Size(package.section, true));
  startTime = Library::TickCountMs();
  lastReportTime = startTime;
  ReportProgress(true);

  // The suffix is added to the folder's path, so the archive lies beside the staging folder:
  // "_patch\P" gives "_patch\P.zip".
  const Library::String target = Concat({PatchFolder(package.spelled).Text(), L".zip"});
  MakeFolders(target);
  expectedCrc = package.list.ExpectedCrc(package.section, package.spelled);
  const uint32_t result = URLDownloadTools::DownloadPackage(
      baseUrl, Concat({baseUrl.Text(), L"/", package.spelled.Text(), L".zip"}), target, expectedCrc,
      &progressHandler, true);
  if (result != DWNLDERR_NONE) {
    Trace(1, L"PACKAGE DOWNLOAD FAILED: sync failed for: %s\n", package.spelled.Text());
    return result;
  }
  Trace(1, L"PACKAGE DOWNLOAD COMPLETE: %s\n", package.spelled.Text());
  return DWNLDERR_NONE;
}

// Runs the transfers in a pool and watches them from the worker in short slices until they finish,
// the job is cancelled or they stall. `started` is written only if the pool could be started, so
// the caller sets it to 0 beforehand.
uint32_t CDNSmartPackageDownload::FetchFiles(std::vector<CdnFetch::FileJob> files, int* started) {
  const uint32_t bound = URLDownloadTools::StallBoundMs();
  CdnFetch::FetchPool pool(baseUrl, std::move(files), transfers, bound, cancelFlag);
  const uint32_t start = pool.Start(GetThreadPriority(GetCurrentThread()));
  if (start != DWNLDERR_NONE) return start;
  uint32_t result = DWNLDERR_NONE;
  for (;;) {
    // Read before the credit is taken, so the bytes of the last slice are still counted when the
    // loop ends on `finished`.
    const bool finished = pool.Wait(kWatchSliceMs);
    // The transfers follow the job's priority (its throughput level).
    pool.SetPriority(GetThreadPriority(GetCurrentThread()));
    const uint64_t credit = pool.TakeCredit();
    bytesDone += static_cast<uint32_t>(credit);
    bytesPending += static_cast<uint32_t>(credit);
    ReportProgress(false);
    if (finished) {
      result = pool.Result();
      break;
    }
    // Tested after `finished`: if the pool ends in the same slice as a cancel, its own result is
    // returned, and SyncPackage looks at the cancel itself.
    if (IsCancelled()) {
      for (const Library::String& target : pool.Abandon()) {
        Trace(1, L"Download cancelled for %s", target.Text());
      }
      result = DWNLDERR_CANCELLED;
      break;
    }
    // A stall gives a communication error, not a cancel, so RunPackageJob still makes its repair
    // attempt.
    if (pool.Stalled(Library::SystemTickCountMs())) {
      Trace(1, L"ERROR: a transfer for %s received nothing for %u ms; transfers abandoned\n",
            packageName.Text(), static_cast<unsigned>(bound));
      pool.Abandon();
      result = DWNLDERR_COMMUNICATION_ERROR;
      break;
    }
  }
  *started = pool.Started();
  return result;
}

// The pointer may lead into packageName and is good for as long as the job object exists.
const wchar_t* CDNSmartPackageDownload::JobName() const {
  return packageForm ? packageName.Text() : kListFile;
}

// DWNLDERR_NONE returns without calling done(), so a successful job has to call done(true) itself.
void CDNSmartPackageDownload::FailWithCode(uint32_t code) {
  if (code == DWNLDERR_NONE) return;
  fail(code, FailureName(code));
}

void CDNSmartPackageDownload::fail(uint32_t code, const wchar_t* name) {
  Trace(1, L"CDNSmartPackageDownload::fail(%s) -- %s\n", name, JobName());
  // The order is fixed: the error code goes out first, then done(false) sends StepDone, so the
  // receiver knows of the failure when the step ends.
  if (reportTo != nullptr) reportTo->ServerError(code);
  done(false);
}

void CDNSmartPackageDownload::done(bool ok) {
  if (ok) {
    // Posts the bytes gathered since the last timed report, so that the receiver's sum is complete
    // before StepDone. If no bytes were counted at all, no progress message is sent.
    ReportProgress(true);
    Trace(1, L"CDNSmartPackageDownload::done(OK) -- %s\n\n", JobName());
  } else if (IsCancelled()) {
    // Cancelled and failed differ here only in the trace text; the report gets the same StepDone
    // in each case.
    Trace(1, L"CDNSmartPackageDownload::done(cancelled) -- %s\n\n", JobName());
  } else {
    Trace(1, L"CDNSmartPackageDownload::done(failed) -- %s\n\n", JobName());
  }
  if (reportTo != nullptr) reportTo->StepDone();
}
