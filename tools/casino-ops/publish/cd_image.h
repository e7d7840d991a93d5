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
// folder "installed" there. The record is the one the CDN publisher adds to
// each package (InstalledRecordFile, installed_records.h).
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

}  // namespace casino_ops
