// A package's manifest: the file the CDN publishes at
// <base>/<remote_folder>/installed/<P>.ini.zip and the installer keeps at
// install folder \ installed \ <P>.ini. Its format, key names and buffers are
// in cdn/cdn_schema.h; beyond them, a local_file may not leave the install
// folder (no ".." component, no leading separator, no ':').
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "library/string.h"

class IniDocument;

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

// The [Manifest] section of a parsed manifest, as read (not checked).
PackageManifest ReadManifestHeader(const IniDocument& ini);
// File section `number` (from 1) of a parsed manifest, as read (not checked);
// the crc already decoded.
PackageFileEntry ReadManifestEntry(const IniDocument& ini, uint32_t number);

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

// True when local_file is a safe path inside the folder it is joined to: the one
// rule of both roads (PackageManagement::IsSafeFileName, packages/server_names.h).
bool IsSafeLocalFile(const Library::String& local_file);
