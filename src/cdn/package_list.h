// Readers of the CDN's package list, package_list.ini (kept locally at
// install folder \ _patch \ package_list.ini). The format, its key names and
// the reader's buffer for each value are in cdn/cdn_schema.h.
//
// PackageList reads and parses the list once, when it is loaded, and answers
// every question of one use (a job, a queue being built) from that snapshot.
// The free functions each load the list afresh, so a list downloaded a moment
// ago takes effect at once. None holds shared state; a PackageList belongs to
// one thread at a time.
#pragma once

#include <cstdint>

#include "cdn/cdn_schema.h"
#include "cdn/ini_reader.h"
#include "library/string.h"

namespace URLDownloadTools {

// One snapshot of a package list.
class PackageList {
 public:
  PackageList() = default;
  PackageList(const PackageList&) = delete;
  PackageList& operator=(const PackageList&) = delete;

  // Reads the list at path. False (and an empty list) when the file is missing
  // or unreadable.
  bool Load(const Library::String& path);

  // A list the synchroniser can work from: a package_count above 0 and a first
  // package section with a name. An error page, a cut or an empty file is not.
  bool IsReadable() const;

  // As GetPackageSectionNumber, from this snapshot (0 without a trace line when
  // nothing was loaded).
  int SectionNumber(const Library::String& name, Library::String* spelled_name = nullptr) const;

  // The values of package section `section` (from SectionNumber, > 0).
  Library::String Version(int section) const;
  Library::String RemoteFolder(int section) const;
  // zipped_size when zipped is true, else total_size.
  uint32_t Size(int section, bool zipped) const;
  // crc decoded; 0 with a level-1 trace line naming `name` when it is empty.
  uint32_t ExpectedCrc(int section, const Library::String& name) const;
  Library::String Require(int section) const;

 private:
  Library::String Value(int section, const CdnSchema::IniName& key) const;

  IniDocument document_;
  Library::String path_;
  bool loaded_ = false;
};

// The section number of package `name` in the list at list_path, or 0 when the
// list is missing (no trace line), the package is absent, or its position is
// beyond the list's package_count (each with a level-1 trace line). On success
// *spelled_name (when non-null) receives package_name as the list spells it.
// The first matching section wins. A name that could leave its folder when used
// as a path component (a '/', '\\' or ':', a ".." or empty) is treated as absent.
int GetPackageSectionNumber(const Library::String& list_path, const Library::String& name,
                            Library::String* spelled_name = nullptr);

// package_version of the package, or the empty text when it is not found.
Library::String GetPackageVersion(const Library::String& list_path, const Library::String& name);

// remote_folder of the package, or the empty text when it is not found.
Library::String GetRemoteFolder(const Library::String& list_path, const Library::String& name);

// zipped_size when zipped is true, else total_size; 0 when the package is not
// found.
uint32_t GetPackageSize(const Library::String& list_path, const Library::String& name, bool zipped);

// crc decoded by DecodeProtectedNumber; 0 when the package is not found or the
// value is empty (with a level-1 trace line).
uint32_t GetExpectedPackageCRC(const Library::String& list_path, const Library::String& name);

// True when name may be used as one path component: the one rule of both roads
// (PackageManagement::IsSafePackageName, packages/server_names.h).
bool IsSafePackageName(const Library::String& name);

}  // namespace URLDownloadTools
