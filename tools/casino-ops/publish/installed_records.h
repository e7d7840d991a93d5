// Each package's own record for the install folder's "installed" folder.
//
// The installer reads installed/<P> of every package it installed (the
// installed-package store's one-record file) and writes their values into
// installed/packages. The publisher therefore adds installed/<P> to each
// package that doesn't bring its own: installed, its size the sum of its source
// files, valueB the same size, its requirements with the leading number of each
// required package's version, and its label: the description's `label` (the
// font face for a font package; the installer takes it as its dialog font), or
// else the package's version, as an empty label marks a package not installed.
#pragma once

#include <filesystem>
#include <string>

#include "cdn_publisher.h"
#include "publish_description.h"

namespace casino_ops {

// The record file's bytes for `package` of `description` with the given size.
// Empty when the store could not write it (an unwritable temporary folder).
std::string InstalledRecordFile(const PackageDescription& package, uint64_t size,
                                const PublishDescription& description);

// Appends installed/<P> to the generated files of every package P whose source
// folder (below packages_folder) holds no such file. A missing source folder is
// left for the publisher to report.
void AddInstalledRecords(PublishDescription* description,
                         const std::filesystem::path& packages_folder);

// PublishCdnFromFile with AddInstalledRecords between reading the description
// and publishing (what `casino-ops publish` runs).
PublishResult PublishCdnWithRecordsFromFile(const std::filesystem::path& description_file,
                                            const PublishOptions& options);

}  // namespace casino_ops
