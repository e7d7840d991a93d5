// The --cd and --installer options of `casino-ops publish` (cd_image.h).
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <string>

namespace casino_ops {

struct CdImageCommandOptions {
  std::string folder;     // --cd: the CD folder; empty: no CD image
  std::string installer;  // --installer: the install.exe to put on it
};

// Adds --cd DIR and --installer FILE (required with --cd) to the publish command.
void AddCdImageOptions(CLI::App* publish, CdImageCommandOptions* options);

// Writes the CD image when --cd was given (0 otherwise); the exit code.
int RunCdImage(const CdImageCommandOptions& options, const std::string& packages_folder,
               const std::filesystem::path& description_file, bool quiet);

}  // namespace casino_ops
