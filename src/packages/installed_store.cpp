/*
 * Reads and writes installed-package files as a header followed by records. Small helpers move
 * exact byte counts and convert numbers and texts, the record functions build on them, and the
 * load and save functions open a file and handle the header before the records. The stream
 * position links the steps: a reader has to consume its part to the last byte, or the next one
 * starts in the wrong place. The version in the header picks one of two record readers, while
 * writing knows a single format.
 */
#include "packages/installed_store.h"

#include <cstring>

#include "library/path.h"

namespace PackageManagement {
namespace {

constexpr int32_t kTextBuffer = 255;  // a one-byte length field

// Each byte is widened before its shift, since a plain uint8_t would be promoted to a signed int,
// which a top byte of 0x80 or more doesn't fit after a shift by 24. The bytes 50 6B 67 4D give
// 0x4D676B50.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void Put32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

// A raw read may return fewer bytes than asked; anything short of `count` is a
// truncated file.
bool ReadExactly(Library::FileRecord* file, void* buffer, int32_t count) {
  if (count == 0) return true;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  // Each pass asks for the remainder and places it behind what has arrived. A result of zero or
  // less ends the loop as a failure, so the end of the file can't keep it running.
  while (done < count) {
    const int32_t got = Library::FileRead(file, out + done, count - done);
    if (got <= 0) return false;
    done += got;
  }
  return true;
}

// Unlike ReadExactly this makes one attempt: a short write is a failure and isn't continued.
bool WriteExactly(Library::FileRecord* file, const void* buffer, int32_t count) {
  if (count == 0) return true;
  return Library::FileWrite(file, buffer, count) == count;
}

// Reads and discards instead of seeking, so a skip past the end of a truncated file fails here. A
// count of 600 goes in steps of 256, 256 and 88.
bool SkipBytes(Library::FileRecord* file, uint32_t count) {
  uint8_t scratch[256];
  while (count > 0) {
    const int32_t step = count > sizeof(scratch) ? static_cast<int32_t>(sizeof(scratch))
                                                 : static_cast<int32_t>(count);
    if (!ReadExactly(file, scratch, step)) return false;
    count -= static_cast<uint32_t>(step);
  }
  return true;
}

// Reads `length` ANSI bytes into `text`.
bool ReadText(Library::FileRecord* file, uint8_t length, Library::String* text) {
  char bytes[kTextBuffer + 1] = {};
  if (!ReadExactly(file, bytes, length)) return false;
  // A one-byte length is at most 255, so the terminator lands at the latest in the last of the 256
  // places.
  bytes[length] = '\0';
  text->Assign(bytes);
  return true;
}

// The ANSI bytes of `text`, at most 255; returns their count.
uint8_t ToAnsiBytes(const Library::String& text, char (&bytes)[kTextBuffer + 1]) {
  bytes[0] = '\0';
  if (text.IsEmpty()) return 0;
  const uint32_t length = Library::WideToAnsi(bytes, text.Text(), sizeof(bytes));
  // The cap keeps the count within its one-byte field; a length of 256 cast directly would become
  // 0.
  return static_cast<uint8_t>(length > kTextBuffer ? kTextBuffer : length);
}

bool ReadCurrentRecord(Library::FileRecord* file, Package* package) {
  uint8_t record[kStoreRecordSize];
  if (!ReadExactly(file, record, sizeof(record))) return false;
  Library::String name;
  Library::String label;
  if (!ReadText(file, record[0], &name) || !ReadText(file, record[1], &label)) return false;
  package->SetName(name);
  package->SetLabel(label);
  package->SetValueA(Get32(record + 6));
  package->SetSize(Get32(record + 2));
  package->SetValueB(Get32(record + 15));
  package->SetFlags(Get32(record + 10) & Package::kInstalledFlag);
  // Has to follow SetFlags, which would otherwise set the installed bit again.
  if (label.IsEmpty()) package->SetInstalled(false);
  package->SetValueC(0);
  package->ClearRequirements();
  const uint8_t count = record[14];
  for (uint8_t i = 0; i < count; ++i) {
    // One byte of name length and four of version. The name comes right behind them and must be
    // consumed before the next head is read.
    uint8_t head[5];
    if (!ReadExactly(file, head, sizeof(head))) return false;
    PackageRequirement requirement;
    if (!ReadText(file, head[0], &requirement.name)) return false;
    requirement.version = Get32(head + 1);
    package->AddRequirement(&requirement);
  }
  return true;
}

bool ReadOldRecord(Library::FileRecord* file, const StoreHeader& header, Package* package) {
  // Checked first because the subtraction below is unsigned: a size under 20 would wrap into a
  // skip of nearly 4 GB.
  if (header.record_size < kStoreOldRecordMinimum) return false;
  uint8_t record[kStoreOldRecordMinimum];
  if (!ReadExactly(file, record, sizeof(record))) return false;
  // The texts start behind the full record size, so a size of 24 skips 4 bytes here.
  if (!SkipBytes(file, header.record_size - kStoreOldRecordMinimum)) return false;
  Library::String name;
  Library::String label;
  if (!ReadText(file, record[0], &name) || !ReadText(file, record[1], &label)) return false;
  package->SetName(name);
  package->SetLabel(label);
  // IsLobby looks at the name, so SetName must have run. The Lobby gets no such entry, as it would
  // then require itself.
  if (!package->IsLobby()) {
    PackageRequirement lobby;
    lobby.name.Assign(L"Lobby");
    lobby.version = Get32(record + 12);
    package->AddRequirement(&lobby);
  }
  const uint32_t sub_records =
      static_cast<uint32_t>(record[2]) | (static_cast<uint32_t>(record[3]) << 8);
  for (uint32_t i = 0; i < sub_records; ++i) {
    // Each sub-record starts with the lengths of the two texts that follow it.
    uint8_t lengths[2] = {0, 0};
    // With a sub-record size of 10 and lengths 5 and 7, two bytes are read, 8 skipped here and 12
    // bytes of text skipped below. A size under 2 has no room for the lengths, so they stay 0 and
    // no text is skipped.
    if (header.sub_record_size >= 2) {
      if (!ReadExactly(file, lengths, 2) || !SkipBytes(file, header.sub_record_size - 2)) {
        return false;
      }
    } else if (!SkipBytes(file, header.sub_record_size)) {
      return false;
    }
    if (!SkipBytes(file, static_cast<uint32_t>(lengths[0]) + lengths[1])) return false;
  }
  package->SetSize(Get32(record + 4));
  package->SetValueA(Get32(record + 8));
  package->SetFlags(Get32(record + 16) & Package::kInstalledFlag);
  package->SetValueB(0);
  package->SetValueC(0);
  return true;
}

}  // namespace

bool ReadStoreHeader(Library::FileRecord* file, StoreHeader* header) {
  uint8_t bytes[kStoreHeaderSize];
  if (file == nullptr || header == nullptr || !ReadExactly(file, bytes, sizeof(bytes))) {
    return false;
  }
  header->magic = Get32(bytes);
  header->version = Get32(bytes + 4);
  header->header_size = Get32(bytes + 8);
  header->record_size = Get32(bytes + 12);
  header->sub_record_size = Get32(bytes + 16);
  header->count = Get32(bytes + 20);
  header->reserved1 = Get32(bytes + 24);
  header->reserved2 = Get32(bytes + 28);
  // Magic and version come before any use of header_size, so a foreign file is refused without a
  // skip of arbitrary length.
  if (header->magic != kStoreMagic || header->version < kStoreOldestVersion) return false;
  // A header of 40 bytes skips 8 more, which leaves the stream at the first record.
  if (header->header_size > kStoreHeaderSize) {
    return SkipBytes(file, header->header_size - kStoreHeaderSize);
  }
  return true;
}

bool WriteStoreHeader(Library::FileRecord* file, uint32_t count) {
  // The zeroed array supplies the two reserved words at offsets 24 and 28, which no line below
  // sets.
  uint8_t bytes[kStoreHeaderSize] = {};
  Put32(bytes, kStoreMagic);
  Put32(bytes + 4, kStoreVersion);
  Put32(bytes + 8, kStoreHeaderSize);
  Put32(bytes + 12, kStoreRecordSize);
  Put32(bytes + 16, 0);
  Put32(bytes + 20, count);
  return file != nullptr && WriteExactly(file, bytes, sizeof(bytes));
}

bool ReadPackageRecord(Library::FileRecord* file, const StoreHeader& header, Package* package) {
  if (file == nullptr || package == nullptr) return false;
  // Version 0x00010002 still goes to the old reader; 0x00010003 and anything higher is read as the
  // current format.
  if (header.version > kStoreLastOldVersion) return ReadCurrentRecord(file, package);
  return ReadOldRecord(file, header, package);
}

bool WritePackageRecord(Library::FileRecord* file, const Package& package) {
  if (file == nullptr) return false;
  char name[kTextBuffer + 1];
  char label[kTextBuffer + 1];
  // The texts are converted before anything is written, because their lengths belong in the fixed
  // part that precedes them.
  const uint8_t name_length = ToAnsiBytes(package.Name(), name);
  const uint8_t label_length = ToAnsiBytes(package.Label(), label);
  uint8_t record[kStoreRecordSize] = {};
  record[0] = name_length;
  record[1] = label_length;
  Put32(record + 2, package.Size());
  Put32(record + 6, package.ValueA());
  Put32(record + 10, package.Flags() & Package::kInstalledFlag);
  record[14] = package.RequirementCount();
  Put32(record + 15, package.ValueB());
  bool ok = WriteExactly(file, record, sizeof(record)) && WriteExactly(file, name, name_length) &&
            WriteExactly(file, label, label_length);
  // The test of `ok` stops at the first failed write. Without requirements the count is 0 and the
  // null array is never indexed.
  for (uint8_t i = 0; ok && i < package.RequirementCount(); ++i) {
    const PackageRequirement& requirement = package.Requirements()[i];
    char required[kTextBuffer + 1];
    uint8_t head[5];
    head[0] = ToAnsiBytes(requirement.name, required);
    Put32(head + 1, requirement.version);
    ok = WriteExactly(file, head, sizeof(head)) && WriteExactly(file, required, head[0]);
  }
  return ok;
}

bool LoadInstalledPackage(const InstallLayout& layout, Package* package) {
  if (package == nullptr) return false;
  // The package's name selects the file, so it must be set before the call; on success the name
  // stored in the record replaces it.
  const Library::Path path = layout.InstalledRecord(package->Name());
  Library::ScopedFileRecord file(Library::FileOpen(path.Text(), Library::kFileRead));
  if (!file) return false;
  StoreHeader header;
  Package stored;
  if (!ReadStoreHeader(file.get(), &header) || !ReadPackageRecord(file.get(), header, &stored)) {
    return false;
  }
  package->CopyFrom(stored);
  return true;
}

bool SaveInstalledPackages(const InstallLayout& layout, const Package* packages, uint32_t count) {
  const Library::Path path = layout.InstalledList();
  // No mode flag: read and write, create or truncate.
  Library::ScopedFileRecord file(Library::FileOpen(path.Text(), 0));
  if (!file) return false;
  // The count goes out ahead of the records, so it is the number asked for. A count of 0 leaves a
  // file of just the 32-byte header.
  if (!WriteStoreHeader(file.get(), count)) return false;
  bool all = true;
  for (uint32_t i = 0; i < count; ++i) {
    if (!WritePackageRecord(file.get(), packages[i])) all = false;
  }
  return all;
}

bool SaveInstalledRecord(const Library::String& path, const Package& package) {
  Library::ScopedFileRecord file(Library::FileOpen(path.Text(), Library::kFileWrite));
  if (!file) return false;
  return WriteStoreHeader(file.get(), 1) && WritePackageRecord(file.get(), package);
}

}  // namespace PackageManagement
