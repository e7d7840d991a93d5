/*
 * Answers questions about packages from one parsed list. PackageList::Load takes the snapshot,
 * SectionNumber turns a package name into the number of its section, and the value readers take
 * that number. The free functions run this whole sequence for a single answer and return 0 or an
 * empty text when the lookup gives 0.
 */
#include "cdn/package_list.h"

#include "cdn/cdn_schema.h"
#include "cdn/protected_text.h"
#include "cdn/trace.h"
#include "library/os_file.h"
#include "packages/server_names.h"

namespace URLDownloadTools {

namespace List = CdnSchema::List;

namespace {

Library::String SectionName(int n) {
  Library::String section;
  section.Format(L"%s%d", List::kPackageSectionPrefix.wide, n);
  return section;
}

}  // namespace

bool PackageList::Load(const Library::String& path) {
  path_ = path;
  // The kind of path is tested first, so document_.Load runs only for an existing file.
  loaded_ =
      Library::Os::GetPathKind(path.Text()) == Library::Os::PathKind::kFile && document_.Load(path);
  // When the path is no file, document_.Load has not run, and a list from an earlier call would
  // otherwise remain.
  if (!loaded_) document_.Parse(nullptr, 0);
  return loaded_;
}

bool PackageList::IsReadable() const {
  Library::String first_name;
  return loaded_ && document_.GetInt(List::kSection.wide, List::kPackageCount.wide, 0) > 0 &&
         document_.Find(SectionName(1).Text(), List::kPackageName.wide, &first_name) &&
         !first_name.IsEmpty();
}

// A missing key gives the empty text; key.units limits the length of the value.
Library::String PackageList::Value(int section, const CdnSchema::IniName& key) const {
  return document_.GetString(SectionName(section).Text(), key.wide, L"", key.units);
}

int PackageList::SectionNumber(const Library::String& name, Library::String* spelled_name) const {
  if (!loaded_) return 0;
  const int count = document_.GetInt(List::kSection.wide, List::kPackageCount.wide, 0);
  int found = 0;
  Library::String spelled;
  // A name refused here leaves found at 0 and is reported like an absent package.
  if (IsSafePackageName(name)) {
    // Walks the sections from 1 until one has no package name, without regard to package_count.
    // With sections 1, 2 and 4 the search ends at 3 and never reaches 4.
    for (int n = 1; n > 0; ++n) {
      spelled = Value(n, List::kPackageName);
      if (spelled.IsEmpty()) break;
      if (spelled.CompareNoCase(name) == 0) {
        found = n;
        break;
      }
    }
  }
  if (found == 0) {
    Trace(1, L"URLDownloadTools::GetPackageSectionNumber -- Could not find package '%s' in '%s'\n",
          name.Text(), path_.Text());
    return 0;
  }
  // A package found at position 3 in a list that claims 2 packages is refused.
  if (count < found) {
    Trace(1,
          L"URLDownloadTools::GetPackageSectionNumber -- Manifest package count %d does not "
          L"agree with package position %d for package '%s' in '%s'\n",
          count, found, name.Text(), path_.Text());
    return 0;
  }
  // Written only on success, so the caller's text stays untouched when 0 is returned.
  if (spelled_name != nullptr) *spelled_name = spelled;
  return found;
}

Library::String PackageList::Version(int section) const {
  return Value(section, List::kPackageVersion);
}

Library::String PackageList::RemoteFolder(int section) const {
  return Value(section, List::kRemoteFolder);
}

uint32_t PackageList::Size(int section, bool zipped) const {
  const CdnSchema::IniName& key = zipped ? List::kZippedSize : List::kTotalSize;
  // The signed detour loses nothing: 3000000000 is read as -1294967296, and the cast brings back
  // 3000000000.
  return static_cast<uint32_t>(document_.GetInt(SectionName(section).Text(), key.wide, 0));
}

uint32_t PackageList::ExpectedCrc(int section, const Library::String& name) const {
  const Library::String crc = Value(section, List::kCrc);
  if (crc.IsEmpty()) {
    Trace(
        1,
        L"URLDownloadTools::GetExpectedPackageCRC -- Could not find CRC for package '%s' in '%s'\n",
        name.Text(), path_.Text());
    return 0;
  }
  return DecodeProtectedNumber(crc);
}

Library::String PackageList::Require(int section) const { return Value(section, List::kRequire); }

bool IsSafePackageName(const Library::String& name) {
  return PackageManagement::IsSafePackageName(name);
}

int GetPackageSectionNumber(const Library::String& list_path, const Library::String& name,
                            Library::String* spelled_name) {
  PackageList list;
  // The result needs no check, since SectionNumber returns 0 when nothing was loaded.
  list.Load(list_path);
  return list.SectionNumber(name, spelled_name);
}

Library::String GetPackageVersion(const Library::String& list_path, const Library::String& name) {
  PackageList list;
  list.Load(list_path);
  // The number is valid only for the list it came from, so the same object serves the lookup and
  // the read.
  const int n = list.SectionNumber(name);
  return n == 0 ? Library::String() : list.Version(n);
}

Library::String GetRemoteFolder(const Library::String& list_path, const Library::String& name) {
  PackageList list;
  list.Load(list_path);
  const int n = list.SectionNumber(name);
  return n == 0 ? Library::String() : list.RemoteFolder(n);
}

uint32_t GetPackageSize(const Library::String& list_path, const Library::String& name,
                        bool zipped) {
  PackageList list;
  list.Load(list_path);
  const int n = list.SectionNumber(name);
  return n == 0 ? 0 : list.Size(n, zipped);
}

uint32_t GetExpectedPackageCRC(const Library::String& list_path, const Library::String& name) {
  PackageList list;
  list.Load(list_path);
  const int n = list.SectionNumber(name);
  return n == 0 ? 0 : list.ExpectedCrc(n, name);
}

}  // namespace URLDownloadTools
