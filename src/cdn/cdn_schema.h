// The CDN's two INI formats, written by the publisher (casino-ops publish) and read by the
// installer: the package list and the package manifest. Every section and key name, and the
// reader's buffer for each value, is spelled here once.
//
// Both files are INI text (cdn/ini_reader.h): section and key names match without regard to
// case; a value is the text after '=' with the blanks around it removed; a missing key gives
// the default below; a value longer than its buffer is cut to the buffer less one unit.
//
// Layout of a CDN below its base URL B (P a package name as the list spells it, F a file of
// P's manifest):
//   B/package_list.ini.zip                      zip archive holding package_list.ini
//   B/package_list.ini.crc                      first line: protected CRC (cdn/protected_text.h)
//                                               of the unpacked package_list.ini
//   B/<P remote_folder>/installed/P.ini.zip     zip archive holding P.ini, P's manifest
//   B/<P remote_folder>/<F remote_file>         one file of P (".zip": an archive of it)
//   B/P.zip                                     P's whole archive
// On the player's side (packages/install_layout.h) the list lives in
// <install>\_patch\package_list.ini, a manifest in <install>\installed\P.ini, and a staged
// file in <install>\_patch\P\<F local_file>.
//
// package_list.ini
//   [manifest]
//   package_count   integer               0     number of package sections
//   [package<n>]    n = 1, 2, ... without gaps; the first section whose package_name is
//                   missing or empty ends the list, whatever package_count says
//   package_name    text, 256             ""    matched without regard to case
//   package_version text, 64              ""    compared exactly with the manifest's
//   remote_folder   text, 512             ""    below the base URL; may contain '/'
//   zipped_size     integer               0     bytes of B/P.zip
//   total_size      integer               0     bytes of the unpacked package
//   crc             protected CRC, 64     ""    CRC-32 of B/P.zip
//   require         text, 1024            ""    Name(version),Name(version) without blanks
//
// P.ini (the package manifest)
//   [Manifest]      every value text, 260; each required non-empty except remote_folder
//   casino_name, skin_name, casino_release, package_name, package_version, remote_folder,
//   file_count      unsigned decimal      "0"   number of file sections; non-zero
//   total_size      unsigned decimal      "0"   sum of the file sizes; non-zero
//   created_on      text                  ""    not interpreted
//   [file<n>]       n = 1 ... file_count
//   local_file      text, 260             ""    path below the install folder ('\' or '/')
//   remote_file     text, 260             ""    path below the package's remote folder
//   size            unsigned decimal, 260 "0"   bytes of the unpacked file
//   crc             protected CRC, 260    "0"   CRC-32 of the unpacked file
//
// Integers are decimal (ParseIniInteger); unsigned decimals are their leading digits,
// saturating at 4294967295 (ParseUnsignedDecimal).
#pragma once

#include <cstdint>

#include "packages/install_layout.h"

namespace CdnSchema {

// A transfer's private file beside its target while it runs: "<target>.<serial>.part"
// (cdn/bounded_transfer.h). Never part of a package: whatever copies a staging
// folder into the installation leaves such files out.
inline constexpr wchar_t kTransferPartSuffix[] = L".part";

// One key (or section name) in both spellings the system needs: narrow for the publisher's
// writer, wide for the installer's readers, and the reader's buffer in units (terminator
// included; 0 for integers, which have none).
struct IniName {
  const char* text;
  const wchar_t* wide;
  uint32_t units;
};

// Spells a name once for both: L"" "abc" is the wide literal L"abc".
#define CASINO_INI_NAME(literal, units) \
  ::CdnSchema::IniName { literal, L"" literal, units }

// File names and folders.
// The CDN's tree names the list, the folder of manifests and a manifest as the
// player's install folder does.
inline constexpr const wchar_t* kListFile = PackageManagement::InstallLayout::kPackageListName;
inline constexpr const wchar_t* kInstalledFolder =
    PackageManagement::InstallLayout::kInstalledFolderName;
inline constexpr const wchar_t* kManifestSuffix = PackageManagement::InstallLayout::kManifestSuffix;
inline constexpr const wchar_t kCheckSuffix[] = L".crc";
inline constexpr const wchar_t kZipSuffix[] = L".zip";

namespace List {
inline constexpr IniName kSection = CASINO_INI_NAME("manifest", 0);
inline constexpr IniName kPackageCount = CASINO_INI_NAME("package_count", 0);
// The package sections: "package" followed by the section number from 1.
inline constexpr IniName kPackageSectionPrefix = CASINO_INI_NAME("package", 0);
inline constexpr IniName kPackageName = CASINO_INI_NAME("package_name", 256);
inline constexpr IniName kPackageVersion = CASINO_INI_NAME("package_version", 64);
inline constexpr IniName kRemoteFolder = CASINO_INI_NAME("remote_folder", 512);
inline constexpr IniName kZippedSize = CASINO_INI_NAME("zipped_size", 0);
inline constexpr IniName kTotalSize = CASINO_INI_NAME("total_size", 0);
inline constexpr IniName kCrc = CASINO_INI_NAME("crc", 64);
inline constexpr IniName kRequire = CASINO_INI_NAME("require", 1024);
// Only this much of the check value file's first line counts.
inline constexpr uint32_t kCheckValueUnits = 64;
}  // namespace List

namespace Manifest {
inline constexpr uint32_t kValueUnits = 260;
inline constexpr IniName kSection = CASINO_INI_NAME("Manifest", 0);
inline constexpr IniName kCasinoName = CASINO_INI_NAME("casino_name", kValueUnits);
inline constexpr IniName kSkinName = CASINO_INI_NAME("skin_name", kValueUnits);
inline constexpr IniName kCasinoRelease = CASINO_INI_NAME("casino_release", kValueUnits);
inline constexpr IniName kPackageName = CASINO_INI_NAME("package_name", kValueUnits);
inline constexpr IniName kPackageVersion = CASINO_INI_NAME("package_version", kValueUnits);
inline constexpr IniName kRemoteFolder = CASINO_INI_NAME("remote_folder", kValueUnits);
inline constexpr IniName kFileCount = CASINO_INI_NAME("file_count", kValueUnits);
inline constexpr IniName kTotalSize = CASINO_INI_NAME("total_size", kValueUnits);
inline constexpr IniName kCreatedOn = CASINO_INI_NAME("created_on", kValueUnits);
// The header keys in the order they are written and read.
inline constexpr IniName kHeaderKeys[] = {kCasinoName,  kSkinName,       kCasinoRelease,
                                          kPackageName, kPackageVersion, kRemoteFolder,
                                          kFileCount,   kTotalSize,      kCreatedOn};
// The file sections: "file" followed by the entry number from 1.
inline constexpr IniName kFileSectionPrefix = CASINO_INI_NAME("file", 0);
inline constexpr IniName kLocalFile = CASINO_INI_NAME("local_file", kValueUnits);
inline constexpr IniName kRemoteFile = CASINO_INI_NAME("remote_file", kValueUnits);
inline constexpr IniName kSize = CASINO_INI_NAME("size", kValueUnits);
inline constexpr IniName kCrc = CASINO_INI_NAME("crc", kValueUnits);
}  // namespace Manifest

}  // namespace CdnSchema
