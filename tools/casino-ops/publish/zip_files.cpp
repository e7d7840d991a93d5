/*
 * Writes, lists and reads zip archives through libzip. Each function opens the archive by path and
 * holds it in a scoped handle, so an early return closes it. Writing only queues the entries, and
 * the data is read and compressed when the archive is closed. The caller's buffers and source
 * files must therefore stay as they are until WriteZip returns.
 */
#include "zip_files.h"

#include <zip.h>

#include <memory>
#include <system_error>

namespace casino_ops {

namespace {

// 2000-01-01 00:00:00 local: any fixed time will do; DOS times start in 1980.
constexpr time_t kEntryTime = 946684800;

// zip_discard drops pending changes, so leaving WriteZip early writes no archive.
struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ScopedZip = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ScopedZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

std::string ArchiveError(zip_t* archive) { return zip_strerror(archive); }

}  // namespace

bool WriteZip(const std::filesystem::path& path, const std::vector<ZipInput>& entries,
              std::string* error) {
  std::error_code ignored;
  // An old archive goes first, and an error here is ignored because a missing file is the normal
  // case.
  std::filesystem::remove(path, ignored);
  int open_error = 0;
  ScopedZip archive(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error));
  if (!archive) {
    zip_error_t detail;
    zip_error_init_with_code(&detail, open_error);
    *error = "cannot create " + path.string() + ": " + zip_error_strerror(&detail);
    zip_error_fini(&detail);
    return false;
  }
  for (const ZipInput& entry : entries) {
    // The final 0 of zip_source_buffer leaves the bytes in the caller's hands, without a copy. For
    // a file, 0 and -1 mean from the start to the end.
    zip_source_t* source =
        entry.source.empty()
            ? zip_source_buffer(archive.get(), entry.bytes.data(), entry.bytes.size(), 0)
            : zip_source_file(archive.get(), entry.source.c_str(), 0, -1);
    if (source == nullptr) {
      *error = "cannot read " + (entry.source.empty() ? entry.name : entry.source.string()) + ": " +
               ArchiveError(archive.get());
      return false;
    }
    const zip_int64_t index =
        zip_file_add(archive.get(), entry.name.c_str(), source, ZIP_FL_ENC_CP437);
    // The archive takes over the source only when adding succeeds; after a failure it must be
    // freed here.
    if (index < 0) {
      zip_source_free(source);
      *error =
          "cannot add " + entry.name + " to " + path.string() + ": " + ArchiveError(archive.get());
      return false;
    }
    const auto at = static_cast<zip_uint64_t>(index);
    // The fixed time keeps the clock and the source file's own date out of the archive.
    if (zip_set_file_compression(archive.get(), at, ZIP_CM_DEFLATE, 9) != 0 ||
        zip_file_set_mtime(archive.get(), at, kEntryTime, 0) != 0) {
      *error = "cannot set up " + entry.name + ": " + ArchiveError(archive.get());
      return false;
    }
  }
  // zip_close writes the archive and frees it only when it succeeds.
  if (zip_close(archive.get()) != 0) {
    *error = "cannot write " + path.string() + ": " + ArchiveError(archive.get());
    std::filesystem::remove(path, ignored);
    return false;
  }
  // zip_close has already freed the archive, so the handle must let go of it or it would be freed
  // twice.
  archive.release();
  return true;
}

// Lists entries in archive order. When it fails midway, the entries found before the failure
// remain in the list.
bool ListZip(const std::filesystem::path& path, std::vector<ZipEntryInfo>* entries) {
  entries->clear();
  int open_error = 0;
  ScopedZip archive(zip_open(path.c_str(), ZIP_RDONLY, &open_error));
  if (!archive) return false;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0) return false;
    entries->push_back({stat.name, stat.size, stat.crc});
  }
  return true;
}

bool ReadZipEntry(const std::filesystem::path& path, const std::string& name, std::string* bytes) {
  bytes->clear();
  int open_error = 0;
  ScopedZip archive(zip_open(path.c_str(), ZIP_RDONLY, &open_error));
  if (!archive) return false;
  // Declared after the archive, so the entry is closed before the archive it belongs to.
  ScopedZipFile file(zip_fopen(archive.get(), name.c_str(), 0));
  if (!file) return false;
  char chunk[65536];
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), chunk, sizeof(chunk));
    // A negative count is an error and 0 is the end of the entry. After an error, bytes keeps the
    // part read so far.
    if (got < 0) return false;
    if (got == 0) break;
    bytes->append(chunk, static_cast<size_t>(got));
  }
  return true;
}

}  // namespace casino_ops
