// The installed-package store: the folder "installed" of the install folder.
//
// It holds one file per package, named after the package ("installed\Lobby",
// written by the publisher into every package), and the combined file
// "installed\packages" that the installer writes after an installation. Every
// file has one format: a header and then package records. All numbers are
// little-endian; texts are ANSI code page bytes without terminator, each with a
// one-byte length.
//
// Header, 32 bytes:
//   0  u32 magic 0x4D676B50 (the bytes 'P' 'k' 'g' 'M')
//   4  u32 format version; written 0x00010003; read when >= 0x00010000
//   8  u32 header size; written 32; bytes past the first 32 are skipped
//   12 u32 package record size; written 19 (the old format's size is taken from here)
//   16 u32 sub-record size (old format only); written 0
//   20 u32 number of package records
//   24 u32 0
//   28 u32 0
//
// Package record, current format (versions above 0x00010002), 19 bytes:
//   0  u8  name length n        1  u8  label length m
//   2  u32 size                 6  u32 valueA
//   10 u32 flags (bit 0 installed)
//   14 u8  requirement count k  15 u32 valueB
//   then n name bytes, m label bytes and k requirement records of
//   0 u8 name length | 1 u32 version, followed by the name bytes.
//
// Package record, old format (versions 0x00010000..0x00010002), of the header's
// record size (at least 20; bytes past 20 are skipped):
//   0  u8  name length n        1  u8  label length m
//   2  u16 sub-record count c   4  u32 size
//   8  u32 valueA               12 u32 version of the implied "Lobby" requirement
//   16 u32 flags (bit 0 installed)
//   then n name bytes, m label bytes and c sub-records of the header's
//   sub-record size, each starting with two lengths of two texts that follow it
//   (read and discarded).
//
// Nothing here shows anything: results are booleans and the caller decides. The
// functions run on the caller's thread and keep no state.
#pragma once

#include <cstdint>

#include "library/stream.h"
#include "library/string.h"
#include "packages/install_layout.h"
#include "packages/package.h"

namespace PackageManagement {

inline constexpr uint32_t kStoreMagic = 0x4D676B50;          // "PkgM"
inline constexpr uint32_t kStoreVersion = 0x00010003;        // written
inline constexpr uint32_t kStoreOldestVersion = 0x00010000;  // read
inline constexpr uint32_t kStoreLastOldVersion = 0x00010002;
inline constexpr uint32_t kStoreHeaderSize = 32;
inline constexpr uint32_t kStoreRecordSize = 19;
inline constexpr uint32_t kStoreOldRecordMinimum = 20;

struct StoreHeader {
  uint32_t magic = 0;
  uint32_t version = 0;
  uint32_t header_size = 0;
  uint32_t record_size = 0;
  uint32_t sub_record_size = 0;
  uint32_t count = 0;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
};

// Reads 32 bytes; true when the magic matches, the version is at least
// 0x00010000 and the bytes of a longer header could be skipped. A header size
// below 32 is taken as 32.
bool ReadStoreHeader(Library::FileRecord* file, StoreHeader* header);
// Writes the header of the current version with `count` records; true when all
// 32 bytes were written.
bool WriteStoreHeader(Library::FileRecord* file, uint32_t count);
// Reads one record in the format the header's version selects into `package`
// (see the format above). False on a short read or an old-format record size
// below 20; the package may then be partly filled.
bool ReadPackageRecord(Library::FileRecord* file, const StoreHeader& header, Package* package);
// Writes `package` in the current format (texts cut to 255 ANSI bytes, flags
// hold the installed bit only); true when every part was written fully.
bool WritePackageRecord(Library::FileRecord* file, const Package& package);

// Reads the package's installed record (InstallLayout::InstalledRecord): the header and one
// record into a fresh package, copied into `package` with CopyFrom (so it keeps
// its own requirements). A missing, truncated or foreign file gives false and
// leaves `package` as it was.
bool LoadInstalledPackage(const InstallLayout& layout, Package* package);
// Writes the store's list (InstallLayout::InstalledList) with every package in array
// order (the store's folder must exist). True only when the header and
// every record were written; a failed record doesn't stop the later ones.
bool SaveInstalledPackages(const InstallLayout& layout, const Package* packages, uint32_t count);
// Writes one package's own record file at `path` (a header with count 1 and the
// record), as the publisher puts it into the package. True when all was written.
bool SaveInstalledRecord(const Library::String& path, const Package& package);

}  // namespace PackageManagement
