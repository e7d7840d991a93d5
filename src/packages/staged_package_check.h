// The installer's check of a staged package against its signed statement
// (packages/package_statement.h), made after the package was fetched into its
// staging folder and before anything of it moves into the installation.
// Platform-free: files through the library's file seam.
//
// A staged package is accepted only when all of this holds:
//   - staging\signed\<P>.statement and its .sig exist, and the signature is
//     valid under one of the trusted keys;
//   - the statement parses and names the package P (ASCII letter case ignored);
//   - every file in the staging folder (other than the two statement files) is
//     a file of the statement: nothing else would be installed;
//   - every file of the statement has its size and SHA-256: the staged copy
//     when there is one, else the copy already in the install folder (a road
//     that stages only changed files leaves the others there).
// Each file is read once, hashing as it is read.
#pragma once

#include <vector>

#include "library/string.h"
#include "packages/package_statement.h"

namespace PackageManagement {

// The outcome of CheckStagedPackage (append-only numbers).
enum class PackageCheck : int {
  kVerified = 0,
  kNoStatement = 1,     // statement or signature missing, unreadable or too large
  kBadSignature = 2,    // the signature is not valid under any trusted key
  kBadStatement = 3,    // signed, but the text breaks the format
  kWrongPackage = 4,    // the statement names another package
  kExtraFile = 5,       // a staged file (or link) outside the statement
  kMissingFile = 6,     // a file of the statement is neither staged nor installed
  kFileMismatch = 7,    // a file's size or SHA-256 differs from the statement
  kUnreadableFile = 8,  // a file of the statement could not be read
};

// A short name for logs and test messages ("verified", "bad signature", ...).
const char* PackageCheckName(PackageCheck check);

// Checks the package `package` staged in `staging_folder` (install folder's
// _patch\<P>) against the statement it carries; `install_folder` supplies the
// files the staging folder leaves out. Never changes a file.
PackageCheck CheckStagedPackage(const Library::String& staging_folder,
                                const Library::String& install_folder,
                                const Library::String& package, const std::vector<PublicKey>& keys);

// Checks a signed file: `path` and `path`.sig (kSignatureBytes). True when the
// signature is valid under one of `keys`. (The package list of the CDN.)
bool CheckSignedFile(const Library::String& path, const std::vector<PublicKey>& keys);

// Size and SHA-256 of a file in one pass; false when it cannot be opened or read.
bool HashFile(const Library::String& path, uint64_t* size, Sha256* digest);

}  // namespace PackageManagement
