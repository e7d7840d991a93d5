/*
 * Builds a byte buffer from files found on this machine, for use as benchmark input. MakeCorpus
 * lists library files and then documentation through FilesUnder, and hands each path to Append,
 * which adds the unpacked content until a byte limit is reached. Libraries may fill the first
 * half; text fills what remains, so it also makes up for a shortage of libraries.
 */
#include "bench_corpus.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace bench_delta {
namespace fs = std::filesystem;
namespace {

std::vector<fs::path> FilesUnder(const std::vector<std::string>& roots, bool libraries) {
  std::vector<fs::path> files;
  for (const std::string& root : roots) {
    std::error_code error;
    for (fs::recursive_directory_iterator
             it(root, fs::directory_options::skip_permission_denied, error),
         end;
         it != end; it.increment(error)) {
      if (error) break;
      if (it->is_symlink() || !it->is_regular_file()) continue;
      const std::string name = it->path().filename().string();
      if (libraries ? name.find(".so") == std::string::npos : name.find("copyright") == 0) continue;
      files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Appends the file (inflated when it is gzip) until `out` holds `limit` bytes.
void Append(const fs::path& file, std::vector<uint8_t>& out, size_t limit) {
  gzFile in = gzopen(file.string().c_str(), "rb");  // reads plain files as they are
  if (in == nullptr) return;
  uint8_t buffer[65536];
  int got;
  while (out.size() < limit && (got = gzread(in, buffer, sizeof(buffer))) > 0) {
    // Cuts the last piece so that `out` never grows past `limit`.
    out.insert(out.end(), buffer,
               buffer + std::min<size_t>(static_cast<size_t>(got), limit - out.size()));
  }
  gzclose(in);
}

}  // namespace

std::vector<uint8_t> MakeCorpus(size_t size) {
  std::vector<uint8_t> corpus;
  corpus.reserve(size);
  for (const fs::path& f : FilesUnder({"/usr/lib/x86_64-linux-gnu"}, true)) {
    if (corpus.size() >= size / 2) break;
    Append(f, corpus, size / 2);
  }
  for (const fs::path& f :
       FilesUnder({"/usr/share/doc", "/usr/share/man", "/usr/share/info"}, false)) {
    if (corpus.size() >= size) break;
    Append(f, corpus, size);
  }
  return corpus;
}

}  // namespace bench_delta
