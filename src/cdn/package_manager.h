// A package's manifest: the file the CDN publishes at
// <base>/<remote_folder>/installed/<P>.ini.zip and the installer keeps at
// install folder \ installed \ <P>.ini.
//
// Format (INI, read by cdn/ini_reader.h; every value read with a 260-unit
// buffer):
//   [Manifest]
//   casino_name, skin_name, casino_release,
//   package_name, package_version        required, non-empty
//   remote_folder                        kept; not used for downloads
//   file_count                           unsigned decimal, required, non-zero
//   total_size                           unsigned decimal (sum of the file
//                                        sizes), required, non-zero
//   created_on                           required, non-empty; not interpreted
//   [file1] ... [file<file_count>]
//   local_file   path below the install folder ('\' or '/'); required; may not
//                leave the install folder (no ".." component, no leading
//                separator, no ':')
//   remote_file  path below the remote folder; a name ending in ".zip" (any
//                case) is an archive that unpacks to the file; required
//   size         unsigned decimal, bytes of the unpacked file
//   crc          protected CRC-32 of the unpacked file; missing or undecodable
//                reads as 0
// An unsigned decimal is its leading digits (none: 0; beyond 32 bits:
// 4294967295).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "library/string.h"

struct PackageManifest {
  Library::String casino_name;
  Library::String skin_name;
  Library::String casino_release;
  Library::String package_name;
  Library::String package_version;
  Library::String remote_folder;
  uint32_t file_count = 0;
  uint32_t total_size = 0;
  Library::String created_on;
};

struct PackageFileEntry {
  Library::String local_file;
  Library::String remote_file;
  uint32_t size = 0;
  uint32_t crc = 0;  // decoded
};

// Holds the loaded manifest of one package. Used by one thread at a time.
class PackageManager {
 public:
  explicit PackageManager(const Library::String& package_name);
  PackageManager(const PackageManager&) = delete;
  PackageManager& operator=(const PackageManager&) = delete;

  // Reads the manifest at path. True when the manifest and every file entry were
  // read and valid. A missing file leaves the previous records in place;
  // otherwise they are released first. A manifest that proves invalid stays
  // attached; file entries read before an invalid one stay in the table. Each
  // failure writes one level-1 trace line.
  bool LoadPackage(const Library::String& path);

  const Library::String& GetPackageName() const { return package_name_; }
  // The manifest, or null when none is attached.
  const PackageManifest* GetManifest() const { return manifest_.get(); }
  // file_count and total_size of the manifest; 0 without one.
  uint32_t GetFileCount() const;
  uint32_t GetTotalSize() const;
  // The entries stored by the last load (file_count of them after a successful
  // load), or null when there are none.
  const PackageFileEntry* GetFileEntries() const;
  uint32_t GetEntryCount() const { return static_cast<uint32_t>(entries_.size()); }

 private:
  Library::String package_name_;
  std::unique_ptr<PackageManifest> manifest_;
  std::vector<PackageFileEntry> entries_;
};

// True when local_file stays inside the folder it is joined to: non-empty, no
// leading '\' or '/', no ':' (drive letters, streams), no component "..".
bool IsSafeLocalFile(const Library::String& local_file);
