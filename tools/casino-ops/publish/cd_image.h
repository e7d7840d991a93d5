// casino-ops publish --cd: the folder to burn onto an installation CD.
//
// Layout below the CD folder:
//   setup/install.exe        the installer (copied from --installer)
//   packages/<P>.zip         one archive per package P of the description: every
//                            file of P under its local path, and the package's
//                            record installed/<P> when P doesn't bring its own
//
// The installer, started from a CD-ROM drive, unpacks every packages/*.zip into
// its install folder and then registers each package named by a file in the
// folder "installed" there. The record is the installed-package store format
// (PkgM header of 32 bytes, one current-format record, see
// InstalledRecordBytes); its label is the package's version, as an empty label
// would mark the package as not installed.
//
// Archives of earlier runs that the description no longer names are removed
// from packages/; nothing else in the CD folder is touched. Input is checked
// (ScanPackages) before anything is written.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "publish_description.h"

namespace casino_ops {

struct CdImageOptions {
  std::filesystem::path packages_folder;  // one source folder per package
  std::filesystem::path installer;        // install.exe to put in setup/
  std::filesystem::path cd_folder;        // created when missing
};

struct CdImageResult {
  bool ok = false;
  std::string error;
  std::vector<std::string> written;  // relative to the CD folder, '/' separators
  std::vector<std::string> warnings;
};

CdImageResult WriteCdImage(const PublishDescription& description, const CdImageOptions& options);

// Reads the description file, then WriteCdImage.
CdImageResult WriteCdImageFromFile(const std::filesystem::path& description_file,
                                   const CdImageOptions& options);

// The installed-package store file for one package (little-endian):
//   header  0 magic "PkgM" | 4 version 0x00010003 | 8 header size 32 |
//           12 record size 19 | 16 sub-record size 0 | 20 record count 1 | 24, 28 zero
//   record  0 name length | 1 label length | 2 size | 6 valueA (0) | 10 flags (1: installed) |
//           14 requirement count | 15 valueB (= size)
//   then the name, the label, and per requirement: name length, version (u32), name.
// Names and label are ASCII (the publisher's names are). Requirement versions are
// the leading decimal digits of the required package's version (0 without any).
std::string InstalledRecordBytes(const PackageDescription& package, uint32_t size,
                                 const PublishDescription& description);

}  // namespace casino_ops
