/*
 * Bridges the publish command's --cd and --installer options to WriteCdImageFromFile, turning its
 * result into console lines and an exit code.
 */
#include "cd_image_command.h"

#include <iostream>

#include "cd_image.h"

namespace casino_ops {

void AddCdImageOptions(CLI::App* publish, CdImageCommandOptions* options) {
  CLI::Option* cd = publish->add_option(
      "--cd", options->folder,
      "Also write an installation CD folder: setup/install.exe and packages/<package>.zip");
  // The parser refuses --installer without --cd; the opposite case, --cd alone, is caught in
  // RunCdImage.
  publish->add_option("--installer", options->installer, "The install.exe to put on the CD")
      ->needs(cd);
}

int RunCdImage(const CdImageCommandOptions& options, const std::string& packages_folder,
               const std::filesystem::path& description_file, bool quiet) {
  if (options.folder.empty()) return 0;
  if (options.installer.empty()) {
    std::cerr << "casino-ops publish: --cd needs --installer <install.exe>\n";
    return 1;
  }
  CdImageOptions cd;
  cd.packages_folder = packages_folder;
  cd.installer = options.installer;
  cd.cd_folder = options.folder;
  const CdImageResult result = WriteCdImageFromFile(description_file, cd);
  // Warnings go out before the result is checked, so they show for a failed image too, and quiet
  // doesn't hide them.
  for (const std::string& warning : result.warnings) std::cerr << "warning: " << warning << "\n";
  if (!result.ok) {
    std::cerr << "casino-ops publish: CD image: " << result.error << "\n";
    return 1;
  }
  if (!quiet) {
    // Lists what was written only after success; quiet drops these lines.
    for (const std::string& path : result.written) std::cout << "wrote cd " << path << "\n";
    std::cout << "CD image written: " << options.folder << "\n";
  }
  return 0;
}

}  // namespace casino_ops
