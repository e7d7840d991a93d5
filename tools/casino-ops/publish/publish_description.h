// The description a CDN is published from: which packages there are, their
// versions, remote folders and requirements, and the casino's manifest texts.
//
// Format (UTF-8 text, INI-like; ';' or '#' starts a comment line; keys and
// section kinds are lower case; every key at most once per section):
//
//   [casino]
//   casino_name    = Veltrane Demo Casino   ; manifest casino_name (required)
//   skin_name      = classic                ; manifest skin_name (required)
//   casino_release = 2026.12                ; manifest casino_release (required)
//
//   [package Quorvellfetch]                 ; the installer's own entry
//   version       = 1.0                     ; required
//   remote_folder = installer               ; required; '/' between folders
//   require       = Fonts_EN, Lobby         ; optional; names of other packages
//   source        = installer-files         ; optional; folder below the
//                                           ; packages folder (default: the name)
//   label         = DejaVu Sans             ; optional; label of the package's
//                                           ; installed record (default: the
//                                           ; version; a font package: its face)
//
//   [package Lobby]
//   ...
//
// Packages appear in package_list.ini in the order of the description. A
// requirement is written to the list as Name(version) with the required
// package's version. The installer starts from "Quorvellfetch" and fetches it
// and the packages it names in `require`.
#pragma once

#include <filesystem>

#include <string>
#include <vector>

namespace casino_ops {

// A file the publisher adds to a package besides the files of its source folder
// (for example the package's own record for the install folder's "installed"
// folder). local_path uses '/' between folders.
struct GeneratedFile {
  std::string local_path;
  std::string bytes;
};

struct PackageDescription {
  std::string name;
  std::string version;
  std::string remote_folder;
  std::vector<std::string> requires_packages;
  std::string source;  // folder below the packages folder
  std::vector<GeneratedFile> generated_files;
  std::string label;  // installed record's label; empty: the version
};

struct PublishDescription {
  std::string casino_name;
  std::string skin_name;
  std::string casino_release;
  std::vector<PackageDescription> packages;
};

// The installer's own entry in the package list.
inline constexpr const char kInstallerPackageName[] = "Quorvellfetch";

// Parses the text of a description. False and *error ("line N: ...") on a
// syntax error, an unknown or repeated key, or a missing required value. Names
// and paths are checked later, by the publisher.
bool ParsePublishDescription(const std::string& text, PublishDescription* description,
                             std::string* error);

// Reads and parses a description file. False and *error (naming the file) when
// it cannot be read or parsed.
bool LoadPublishDescription(const std::filesystem::path& file, PublishDescription* description,
                            std::string* error);

// Loads the description file and returns run(description); when the file cannot be loaded,
// a Result whose `error` says why (and nothing else set).
template <typename Result, typename Run>
Result WithDescriptionFile(const std::filesystem::path& file, Run run) {
  PublishDescription description;
  Result result;
  if (!LoadPublishDescription(file, &description, &result.error)) return result;
  return run(description);
}

}  // namespace casino_ops
