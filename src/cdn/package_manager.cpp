#include "cdn/package_manager.h"

#include "cdn/ini_reader.h"
#include "cdn/protected_text.h"
#include "cdn/trace.h"
#include "library/os_file.h"

namespace {

constexpr uint32_t kValueUnits = 260;

bool IsSeparator(wchar_t unit) { return unit == L'\\' || unit == L'/'; }

}  // namespace

bool IsSafeLocalFile(const Library::String& local_file) {
  const wchar_t* text = local_file.Text();
  const int32_t length = local_file.Length();
  if (text == nullptr || length <= 0 || IsSeparator(text[0])) return false;
  int32_t component_start = 0;
  for (int32_t i = 0; i <= length; ++i) {
    if (i < length && text[i] == L':') return false;
    if (i == length || IsSeparator(text[i])) {
      if (i - component_start == 2 && text[component_start] == L'.' &&
          text[component_start + 1] == L'.') {
        return false;
      }
      component_start = i + 1;
    }
  }
  return true;
}

PackageManager::PackageManager(const Library::String& package_name) : package_name_(package_name) {}

uint32_t PackageManager::GetFileCount() const { return manifest_ ? manifest_->file_count : 0; }

uint32_t PackageManager::GetTotalSize() const { return manifest_ ? manifest_->total_size : 0; }

const PackageFileEntry* PackageManager::GetFileEntries() const {
  return entries_.empty() ? nullptr : entries_.data();
}

bool PackageManager::LoadPackage(const Library::String& path) {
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
  ini.Load(path);
  auto manifest = std::make_unique<PackageManifest>();
  manifest->casino_name = ini.GetString(L"Manifest", L"casino_name", L"", kValueUnits);
  manifest->skin_name = ini.GetString(L"Manifest", L"skin_name", L"", kValueUnits);
  manifest->casino_release = ini.GetString(L"Manifest", L"casino_release", L"", kValueUnits);
  manifest->package_name = ini.GetString(L"Manifest", L"package_name", L"", kValueUnits);
  manifest->package_version = ini.GetString(L"Manifest", L"package_version", L"", kValueUnits);
  manifest->remote_folder = ini.GetString(L"Manifest", L"remote_folder", L"", kValueUnits);
  manifest->file_count =
      ParseUnsignedDecimal(ini.GetString(L"Manifest", L"file_count", L"0", kValueUnits));
  manifest->total_size =
      ParseUnsignedDecimal(ini.GetString(L"Manifest", L"total_size", L"0", kValueUnits));
  manifest->created_on = ini.GetString(L"Manifest", L"created_on", L"", kValueUnits);
  manifest_ = std::move(manifest);
  const PackageManifest& m = *manifest_;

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
  entries_.reserve(m.file_count < sections ? m.file_count : sections);
  for (uint32_t i = 1; i <= m.file_count; ++i) {
    Library::String section;
    section.Format(L"file%u", i);
    PackageFileEntry entry;
    entry.local_file = ini.GetString(section.Text(), L"local_file", L"", kValueUnits);
    entry.remote_file = ini.GetString(section.Text(), L"remote_file", L"", kValueUnits);
    entry.size = ParseUnsignedDecimal(ini.GetString(section.Text(), L"size", L"0", kValueUnits));
    entry.crc = DecodeProtectedNumber(ini.GetString(section.Text(), L"crc", L"0", kValueUnits));
    // A local_file that leaves the install folder would let the CDN write
    // anywhere; it is as invalid as a missing one.
    if (entry.local_file.IsEmpty() || entry.remote_file.IsEmpty() ||
        !IsSafeLocalFile(entry.local_file)) {
      Trace(1, L"ERROR: PackageManager::LoadPackage(%s) failed -- invalid file entry for %s\n",
            path.Text(), section.Text());
      return false;
    }
    entries_.push_back(std::move(entry));
  }
  return true;
}
