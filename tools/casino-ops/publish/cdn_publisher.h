// casino-ops publish: turns a folder of package source folders and a
// description (publish_description.h) into the CDN tree the installer reads.
//
// The tree, below the output folder (P a package name, R its remote folder):
//   package_list.ini.zip      archive holding package_list.ini (cdn/package_list.h)
//   package_list.ini.crc      protected CRC-32 of the unpacked package_list.ini
//   package_list.ini.sig      with a signing key: the Ed25519 signature of the
//                             unpacked package_list.ini (content_signer.h)
//   P.zip                     every file of P under its local path; CRC-32 and
//                             size of this file are the list's crc/zipped_size
//   R/installed/P.ini.zip     archive holding the manifest P.ini
//                             (cdn/package_manager.h)
//   R/<file>                  a file of P as it is, or
//   R/<file>.zip              an archive holding just that file under its own
//                             name, when that is smaller; always for files
//                             whose own name ends in ".zip", which the
//                             installer would otherwise unpack
// Remote names in the manifests are URL-encoded (PercentEncodePath); on disk the
// files carry their plain names. INI files are ASCII with CR LF, or UTF-16LE with
// a byte-order mark when a value is not ASCII. Protected texts use the build's
// Blowfish settings (cdn/protected_text.h), as the installer does.
//
// Incremental: a file, manifest, archive or list whose content is already in
// the tree is left alone (not even rewritten); what changed is written through
// a temporary file and a rename, files first, then manifests and archives, then
// package_list.ini.zip and last package_list.ini.crc, so that an installer that
// sees the new check value finds everything the new list names. A manifest
// whose files changed while the description kept its version gets the version
// "<version>+r<n>" (n = 2, 3, ...), so that installers that hold the old
// manifest fetch the new one.
//
// Input is checked completely before anything is written (names, paths,
// requirements, sizes); a refused input leaves the tree untouched.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "publish_description.h"

namespace casino_ops {

struct PublishOptions {
  // Holds one source folder per package (PackageDescription::source).
  std::filesystem::path packages_folder;
  // The CDN tree; created when missing.
  std::filesystem::path out_folder;
  // created_on of manifests written by this run; empty: the current UTC time.
  std::string created_on;
  // Signs the unpacked package_list.ini (64-byte Ed25519 signature, written as
  // package_list.ini.sig after the archive and before the check value). Unset:
  // the tree is published unsigned and a package_list.ini.sig of an earlier run
  // is removed.
  std::function<std::string(const std::string&)> sign_list;
  // Called after each file of a package is published (package counts from 1).
  std::function<void(int package, int packages, uint64_t files)> progress;
};

struct PublishResult {
  bool ok = false;
  std::string error;  // why nothing (or not everything) was published
  // Paths written, relative to the output folder with '/', in write order.
  std::vector<std::string> written;
  std::vector<std::string> warnings;
};

PublishResult PublishCdn(const PublishDescription& description, const PublishOptions& options);

// Reads the description file, then PublishCdn. The description's errors are
// reported with the file name.
PublishResult PublishCdnFromFile(const std::filesystem::path& description_file,
                                 const PublishOptions& options);

}  // namespace casino_ops
