#include "cdn/package_list.h"

#include "cdn/ini_reader.h"
#include "cdn/protected_text.h"
#include "cdn/trace.h"
#include "library/os_file.h"

namespace URLDownloadTools {

namespace {

Library::String SectionName(int n) {
  Library::String section;
  section.Format(L"package%d", n);
  return section;
}

// The list's section for name, read from one snapshot of the list; 0 when not
// found (see GetPackageSectionNumber).
int FindSection(const Library::String& list_path, const Library::String& name, IniDocument* list,
                Library::String* spelled_name) {
  if (Library::Os::GetPathKind(list_path.Text()) != Library::Os::PathKind::kFile) return 0;
  list->Load(list_path);
  const int count = list->GetInt(L"manifest", L"package_count", 0);
  int found = 0;
  Library::String spelled;
  if (IsSafePackageName(name)) {
    for (int n = 1; n > 0; ++n) {
      spelled = list->GetString(SectionName(n).Text(), L"package_name", L"", 256);
      if (spelled.IsEmpty()) break;
      if (spelled.CompareNoCase(name) == 0) {
        found = n;
        break;
      }
    }
  }
  if (found == 0) {
    Trace(1, L"URLDownloadTools::GetPackageSectionNumber -- Could not find package '%s' in '%s'\n",
          name.Text(), list_path.Text());
    return 0;
  }
  if (count < found) {
    Trace(1,
          L"URLDownloadTools::GetPackageSectionNumber -- Manifest package count %d does not "
          L"agree with package position %d for package '%s' in '%s'\n",
          count, found, name.Text(), list_path.Text());
    return 0;
  }
  if (spelled_name != nullptr) *spelled_name = spelled;
  return found;
}

}  // namespace

bool IsSafePackageName(const Library::String& name) {
  if (name.IsEmpty()) return false;
  const wchar_t* text = name.Text();
  for (int32_t i = 0; i < name.Length(); ++i) {
    if (text[i] == L'/' || text[i] == L'\\' || text[i] == L':') return false;
    if (text[i] == L'.' && text[i + 1] == L'.') return false;
  }
  return true;
}

int GetPackageSectionNumber(const Library::String& list_path, const Library::String& name,
                            Library::String* spelled_name) {
  IniDocument list;
  return FindSection(list_path, name, &list, spelled_name);
}

Library::String GetPackageVersion(const Library::String& list_path, const Library::String& name) {
  IniDocument list;
  const int n = FindSection(list_path, name, &list, nullptr);
  if (n == 0) return Library::String();
  return list.GetString(SectionName(n).Text(), L"package_version", L"", 64);
}

Library::String GetRemoteFolder(const Library::String& list_path, const Library::String& name) {
  IniDocument list;
  const int n = FindSection(list_path, name, &list, nullptr);
  if (n == 0) return Library::String();
  return list.GetString(SectionName(n).Text(), L"remote_folder", L"", 512);
}

uint32_t GetPackageSize(const Library::String& list_path, const Library::String& name,
                        bool zipped) {
  IniDocument list;
  const int n = FindSection(list_path, name, &list, nullptr);
  if (n == 0) return 0;
  return static_cast<uint32_t>(
      list.GetInt(SectionName(n).Text(), zipped ? L"zipped_size" : L"total_size", 0));
}

uint32_t GetExpectedPackageCRC(const Library::String& list_path, const Library::String& name) {
  IniDocument list;
  const int n = FindSection(list_path, name, &list, nullptr);
  if (n == 0) return 0;
  const Library::String crc = list.GetString(SectionName(n).Text(), L"crc", L"", 64);
  if (crc.IsEmpty()) {
    Trace(
        1,
        L"URLDownloadTools::GetExpectedPackageCRC -- Could not find CRC for package '%s' in '%s'\n",
        name.Text(), list_path.Text());
    return 0;
  }
  return DecodeProtectedNumber(crc);
}

}  // namespace URLDownloadTools
