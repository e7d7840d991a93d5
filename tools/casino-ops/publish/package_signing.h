// `casino-ops publish --sign-key`: signs every package in its source folder
// before the packages are published or served.
//
// For each package P of the description, the statement (package name, version,
// and every file of P with its size and SHA-256, the generated installed/P
// record included) and its signature are written into P's source folder as
//   signed/<P>.statement and signed/<P>.statement.sig
// (packages/package_statement.h). They are then ordinary files of the package:
// the CDN tree, the CD image and the package server (`casino-ops serve`, which
// reads the same source folders) all deliver them unchanged. A file is written
// only when its content changes, so signing again without changes writes
// nothing. The two files do not count towards the size in installed/P, which
// therefore stays the same whether a package is signed or not.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "content_signer.h"

namespace casino_ops {

// Signs the packages of description_file below packages_folder. `written`
// receives the files written (relative to packages_folder, '/' separators).
// False and *error when the description or a package cannot be read, a path
// cannot be stated, or a file cannot be written; nothing is published then.
bool SignPackageSources(const std::filesystem::path& description_file,
                        const std::filesystem::path& packages_folder, const ContentSigner& signer,
                        std::vector<std::string>* written, std::string* error);

}  // namespace casino_ops
