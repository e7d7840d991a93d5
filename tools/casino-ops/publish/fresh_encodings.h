// The fresh-install encodings of a publish: for every file of every package, the data
// messages the package server sends a client with no copy of it (delta/
// fresh_encoding.h has the file format), written below the packages folder so the server
// sends them from disk instead of encoding. Encoded with the thorough preset: written
// once, sent many times.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "publish_description.h"

namespace casino_ops {

struct FreshEncodingsResult {
  bool ok = false;
  std::string error;
  std::vector<std::string> written;  // encodings written now
  std::vector<std::string> removed;  // encodings of files no longer published
  uint64_t up_to_date = 0;           // encodings kept: already of the file's content
};

// Brings <packages folder>/-encodings up to date with the packages of the description
// (with the installed records the server adds, as it loads them): writes what is missing,
// stale or damaged, keeps what matches, removes encodings no package file has any more.
// `progress`, when set, is called after each file with the files done and the
// files in all.
FreshEncodingsResult WriteFreshEncodings(
    const std::filesystem::path& description_file, const std::filesystem::path& packages_folder,
    const std::function<void(uint64_t done, uint64_t files)>& progress = nullptr);

}  // namespace casino_ops
