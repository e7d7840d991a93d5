/*
 * Loads a package manifest into a header record and a table of file entries, checking both on the
 * way. LoadPackage parses the file once, then ReadManifestHeader and ReadManifestEntry pick their
 * values out of that snapshot without judging them; the checks are made in LoadPackage. The
 * getters show what the last load left behind, which after a failure can be a header with a
 * partial table, so callers must go by the result of LoadPackage.
 */
#include "cdn/package_manager.h"

#include "cdn/cdn_schema.h"
#include "cdn/ini_reader.h"
#include "cdn/protected_text.h"
#include "cdn/trace.h"
#include "library/os_file.h"
#include "packages/server_names.h"

namespace {

namespace Manifest = CdnSchema::Manifest;

Library::String Read(const IniDocument& ini, const wchar_t* section, const CdnSchema::IniName& key,
                     const wchar_t* default_value) {
  return ini.GetString(section, key.wide, default_value, key.units);
}

// File sections are named by the prefix and a plain decimal number, without leading zeros.
Library::String FileSection(uint32_t number) {
  Library::String section;
  section.Format(L"%s%u", Manifest::kFileSectionPrefix.wide, number);
  return section;
}

}  // namespace

bool IsSafeLocalFile(const Library::String& local_file) {
  return PackageManagement::IsSafeFileName(local_file);
}

PackageManifest ReadManifestHeader(const IniDocument& ini) {
  const wchar_t* section = Manifest::kSection.wide;
  PackageManifest m;
  m.casino_name = Read(ini, section, Manifest::kCasinoName, L"");
  m.skin_name = Read(ini, section, Manifest::kSkinName, L"");
  m.casino_release = Read(ini, section, Manifest::kCasinoRelease, L"");
  m.package_name = Read(ini, section, Manifest::kPackageName, L"");
  m.package_version = Read(ini, section, Manifest::kPackageVersion, L"");
  m.remote_folder = Read(ini, section, Manifest::kRemoteFolder, L"");
  // A missing count and one that doesn't start with a digit both become 0, which LoadPackage
  // rejects.
  m.file_count = ParseUnsignedDecimal(Read(ini, section, Manifest::kFileCount, L"0"));
  m.total_size = ParseUnsignedDecimal(Read(ini, section, Manifest::kTotalSize, L"0"));
  m.created_on = Read(ini, section, Manifest::kCreatedOn, L"");
  return m;
}

PackageFileEntry ReadManifestEntry(const IniDocument& ini, uint32_t number) {
  const Library::String section = FileSection(number);
  PackageFileEntry entry;
  entry.local_file = Read(ini, section.Text(), Manifest::kLocalFile, L"");
  entry.remote_file = Read(ini, section.Text(), Manifest::kRemoteFile, L"");
  entry.size = ParseUnsignedDecimal(Read(ini, section.Text(), Manifest::kSize, L"0"));
  entry.crc = DecodeProtectedNumber(Read(ini, section.Text(), Manifest::kCrc, L"0"));
  return entry;
}

PackageManager::PackageManager(const Library::String& package_name) : package_name_(package_name) {}

uint32_t PackageManager::GetFileCount() const { return manifest_ ? manifest_->file_count : 0; }

uint32_t PackageManager::GetTotalSize() const { return manifest_ ? manifest_->total_size : 0; }

// The pointer leads into the vector's own storage, so a later LoadPackage that releases the
// entries makes it invalid.
const PackageFileEntry* PackageManager::GetFileEntries() const {
  return entries_.empty() ? nullptr : entries_.data();
}

bool PackageManager::LoadPackage(const Library::String& path) {
  // Must stay ahead of the reset below, so that a missing file leaves the earlier records intact.
  if (Library::Os::GetPathKind(path.Text()) != Library::Os::PathKind::kFile) {
    Trace(1, L"ERROR: PackageManager::LoadPackage(%s) failed -- package INI file not found\n",
          path.Text());
    return false;
  }
  manifest_.reset();
  entries_.clear();
  entries_.shrink_to_fit();

  // One snapshot of the file serves every key of this load.
  IniDocument ini;
  // A file that can't be read leaves ini empty; the header fields then come out empty or 0 and the
  // check below refuses them.
  ini.Load(path);
  manifest_ = std::make_unique<PackageManifest>(ReadManifestHeader(ini));
  // Refers to the object held by manifest_, which therefore must not be replaced while m is in
  // use.
  const PackageManifest& m = *manifest_;

  // remote_folder is not among the required fields, so a manifest without it still loads.
  if (m.casino_name.IsEmpty() || m.skin_name.IsEmpty() || m.casino_release.IsEmpty() ||
      m.package_name.IsEmpty() || m.package_version.IsEmpty() || m.created_on.IsEmpty() ||
      m.file_count == 0 || m.total_size == 0) {
    Trace(1, L"ERROR: PackageManager::LoadPackage(%s) failed -- invalid manifest\n", path.Text());
    return false;
  }

  // The table grows as entries are read: a file_count far beyond the sections
  // the file holds fails at the first missing section instead of reserving
  // memory for entries that cannot exist.
  const size_t sections = ini.SectionCount();
  // Reserves for the smaller number: a file_count of 4000000000 in a file with 3 sections reserves
  // 3 entries.
  entries_.reserve(m.file_count < sections ? m.file_count : sections);
  // Sections count from 1 while the table counts from 0, so section i ends up at index i - 1.
  for (uint32_t i = 1; i <= m.file_count; ++i) {
    PackageFileEntry entry = ReadManifestEntry(ini, i);
    // A local_file that leaves the install folder would let the CDN write
    // anywhere; it is as invalid as a missing one.
    if (entry.local_file.IsEmpty() || entry.remote_file.IsEmpty() ||
        !IsSafeLocalFile(entry.local_file)) {
      Trace(1, L"ERROR: PackageManager::LoadPackage(%s) failed -- invalid file entry for %s\n",
            path.Text(), FileSection(i).Text());
      return false;
    }
    // The move hands over the entry, which isn't used again in this round.
    entries_.push_back(std::move(entry));
  }
  return true;
}
