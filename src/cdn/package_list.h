// Readers of the CDN's package list, package_list.ini (kept locally at
// install folder \ _patch \ package_list.ini).
//
// Format (INI, read by cdn/ini_reader.h; every CRC is a protected text):
//   [manifest]
//   package_count = <decimal>         number of package sections
//   [package1] ... [package<n>]       numbered from 1 without gaps; the first
//                                     section without package_name ends the list
//   package_name    = <text, 256>     matched without regard to case
//   package_version = <text, 64>      compared exactly with the manifest's
//   remote_folder   = <text, 512>     below the CDN base URL; may contain '/'
//   zipped_size     = <decimal>       bytes of <base>/<package_name>.zip
//   total_size      = <decimal>       bytes of the unpacked package
//   crc             = <protected, 64> CRC-32 of <base>/<package_name>.zip
//   require         = <text, 1024>    Name(version),Name(version) - no blanks
// The numbers after the keys are the reader buffer sizes (values are cut to
// one unit less).
//
// Every reader opens and reads the list afresh; nothing is cached. All are free
// of shared state; any thread.
#pragma once

#include <cstdint>

#include "library/string.h"

namespace URLDownloadTools {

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

// True when name may be used as one path component: non-empty, no '/', '\\' or
// ':', and not ".." nor containing "..".
bool IsSafePackageName(const Library::String& name);

}  // namespace URLDownloadTools
