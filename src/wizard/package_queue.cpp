/*
 * Manages the array of packages to transfer and builds it from the package list. The builder looks
 * up the installer's entry, counts its required names, allocates once, then fills the records in
 * list order. It reads the list through an interface, which PackageListFile implements over the
 * ini file.
 */
#include "wizard/package_queue.h"

#include <new>

#include "cdn/ini_reader.h"
#include "cdn/package_list.h"
#include "wizard/download_state.h"

void PackageQueue::Release() {
  delete[] entries;
  entries = nullptr;
  count = 0;
  next = 0;
}

bool PackageQueue::Allocate(uint32_t n) {
  Release();
  // Zero records is a success that leaves entries null.
  if (n == 0) return true;
  entries = new (std::nothrow) PackageManagement::Package[n];
  if (entries == nullptr) return false;
  count = n;
  return true;
}

bool PackageQueue::SetSingle(const Library::String& name) {
  // This frees the old entries before name is read, so name must not refer to a string inside
  // them.
  if (!Allocate(1)) return false;
  entries[0].SetName(name);
  return true;
}

uint32_t PackageQueue::TotalSize() const {
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; ++i) total += entries[i].Size();
  return total;
}

bool BuildPackageQueue(PackageListSource& list, const Library::String& name, PackageQueue* queue) {
  queue->Release();
  const int section = list.SectionNumber(name);
  if (section == 0) return queue->SetSingle(Library::String(L"Lobby"));

  const Library::String require = list.Require(section);
  uint32_t pieces = 0;
  // "Lobby(1),,Cashier(2)" counts 2, as empty names are skipped; with the entry itself that makes
  // 3 records.
  ForEachRequiredName(require, [&](const Library::String&) { ++pieces; });
  // The list's own package_count may be smaller than what its entries name; the
  // array is sized to the entries themselves so that it can never overflow.
  if (!queue->Allocate(1 + pieces)) return false;

  uint32_t filled = 0;
  auto append = [&](const Library::String& entry_name) {
    PackageManagement::Package& entry = queue->entries[filled++];
    entry.SetName(entry_name);
    const uint32_t size = list.PackageSize(entry_name);
    entry.SetSize(size);
    entry.SetValueB(size);
  };
  append(name);
  // The same splitter runs over the same text as in the counting pass, so filled ends at exactly 1
  // + pieces.
  ForEachRequiredName(require, append);
  return true;
}

int PackageListFile::SectionNumber(const Library::String& name) {
  return URLDownloadTools::GetPackageSectionNumber(path_, name);
}

uint32_t PackageListFile::PackageSize(const Library::String& name) {
  return URLDownloadTools::GetPackageSize(path_, name, false);
}

Library::String PackageListFile::Require(int section) {
  Library::String name;
  name.Format(L"package%d", section);
  return IniReadString(path_, name.Text(), L"require", L"", 1024);
}
