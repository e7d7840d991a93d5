/*
 * Unpacks a zip archive entry by entry below a folder. Each entry's name is checked before it is
 * joined to the folder, then a directory is created or the entry's decoded bytes are copied into a
 * file block by block. The first result other than kUnzipOk, a stop included, passes unchanged up
 * through the helpers to the caller, and nothing already written is removed.
 */
#include "unzip/extract.h"

#include <memory>

#include "library/path.h"
#include "library/stream.h"
#include "unzip/unzip_stream.h"
#include "unzip/zip_archive.h"
#include "unzip/zip_format.h"

namespace {

constexpr int32_t kCopyBuffer = 4096;

wchar_t Upper(wchar_t unit) { return unit >= L'a' && unit <= L'z' ? unit - (L'a' - L'A') : unit; }

// A component made of dots and spaces only, with at least two dots: "..", and
// "...", ".. " and the like, which Windows trims to a name that climbs.
bool ClimbsUp(const wchar_t* begin, const wchar_t* end) {
  // "." has one dot and is accepted, ". ." has two and is refused, and "..a" is accepted because
  // the letter ends the scan.
  int dots = 0;
  for (const wchar_t* p = begin; p < end; ++p) {
    if (*p == L'.') {
      ++dots;
    } else if (*p != L' ') {
      return false;
    }
  }
  return dots >= 2;
}

// Windows opens a device, not a file, for these names in any folder and with
// any extension ("nul.txt" is NUL).
bool NamesDevice(const wchar_t* begin, const wchar_t* end) {
  // The stem ends at the first dot, and blanks before that dot are dropped: "nul .txt" gives "nul
  // ", then "nul", which is a device.
  const wchar_t* stem_end = begin;
  while (stem_end < end && *stem_end != L'.') ++stem_end;
  while (stem_end > begin && stem_end[-1] == L' ') --stem_end;
  const size_t length = static_cast<size_t>(stem_end - begin);
  wchar_t stem[5] = {};
  if (length < 3 || length > 4) return false;
  for (size_t i = 0; i < length; ++i) stem[i] = Upper(begin[i]);
  static const wchar_t* const kThreeLetter[] = {L"CON", L"PRN", L"AUX", L"NUL"};
  if (length == 3) {
    for (const wchar_t* device : kThreeLetter) {
      if (stem[0] == device[0] && stem[1] == device[1] && stem[2] == device[2]) return true;
    }
    return false;
  }
  const bool com = stem[0] == L'C' && stem[1] == L'O' && stem[2] == L'M';
  const bool lpt = stem[0] == L'L' && stem[1] == L'P' && stem[2] == L'T';
  return (com || lpt) && stem[3] >= L'1' && stem[3] <= L'9';
}

bool Stopping(const ExtractionStop* stop) { return stop != nullptr && stop->StopRequested(); }

int CopyEntry(ZipArchive& archive, ZipEntry& entry, const Library::Path& target,
              const ExtractionStop* stop, uint64_t size_cap) {
  if (!Library::CreateDirectoryTree(target, true)) return kUnzipEntryFailed;
  // The target is opened before the decoding stream, so an entry whose stream cannot be opened has
  // already created or overwritten its file.
  Library::ScopedFileRecord file(Library::FileOpen(target.Text(), Library::kFileWrite));
  if (file == nullptr) return kUnzipEntryFailed;
  std::unique_ptr<UnzipStream> stream(entry.OpenStream(archive, size_cap));
  if (stream == nullptr) return kUnzipEntryFailed;
  unsigned char buffer[kCopyBuffer];
  for (;;) {
    // Looked at once a block, so that a large entry cannot hold a stop back.
    if (Stopping(stop)) return kUnzipStopped;
    const int32_t count = stream->Read(buffer, kCopyBuffer);
    // -1 marks the end of the entry and has to be tested before the other negative values, which
    // are errors. A count of 0 writes nothing and reads again.
    if (count == -1) return kUnzipOk;
    if (count < 0) return kUnzipEntryFailed;
    if (count > 0 && Library::FileWrite(file.get(), buffer, count) != count) {
      return kUnzipEntryFailed;
    }
  }
}

int ExtractEntries(ZipArchive& archive, const Library::String& folder, const ExtractionStop* stop,
                   uint64_t size_cap) {
  for (ZipEntry* entry = archive.FirstEntry(); entry != nullptr; entry = entry->next) {
    if (Stopping(stop)) return kUnzipStopped;
    if (!IsSafeEntryName(entry->name) || (entry->flags & ZipFormat::kFlagEncrypted) != 0) {
      return kUnzipEntryFailed;
    }
    Library::Path target(folder);
    target.Join(entry->name, true);
    // Zip names separate folders with '/'. The name check above accepts either slash as a
    // separator, so this conversion cannot create a component it has not seen.
    target.ReplaceChar(L'/', L'\\');
    const int result =
        entry->IsDirectory()
            ? (Library::CreateDirectoryTree(target, false) ? kUnzipOk : kUnzipEntryFailed)
            : CopyEntry(archive, *entry, target, stop, size_cap);
    if (result != kUnzipOk) return result;
  }
  return kUnzipOk;
}

}  // namespace

bool IsSafeEntryName(const Library::String& name) {
  const wchar_t* text = name.Text();
  const int32_t length = name.Length();
  if (text == nullptr || length <= 0) return false;
  if (text[0] == L'-' || text[0] == L'/' || text[0] == L'\\') return false;
  const wchar_t* end = text + length;
  const wchar_t* component = text;
  // p goes up to `end` itself so that the last component is tested; the p < end and p == end tests
  // keep that position from being read. In "a/../b" the second slash closes "..", which is
  // refused. The empty piece after the slash in "d/" passes both tests, as directory entries need.
  for (const wchar_t* p = text; p <= end; ++p) {
    if (p < end && *p == L':') return false;
    if (p == end || *p == L'/' || *p == L'\\') {
      if (ClimbsUp(component, p) || NamesDevice(component, p)) return false;
      component = p + 1;
    }
  }
  return true;
}

bool ExtractArchive(const Library::String& archive_path, const Library::String& folder,
                    const ExtractionStop* stop, uint64_t size_cap) {
  // Folds the result codes into one bool, so a caller that must tell a stop from a failure needs
  // UnzipToFolder.
  return UnzipToFolder(archive_path, folder, stop, size_cap) == kUnzipOk;
}

int UnzipToFolder(const Library::String& archive_path, const Library::String& folder,
                  const ExtractionStop* stop, uint64_t size_cap) {
  // With an empty folder the entry names would stand alone as relative paths and be written below
  // the current directory.
  if (folder.IsEmpty()) return kUnzipNoFolder;
  ZipArchive archive;
  if (!archive.Open(archive_path)) return kUnzipCannotOpenArchive;
  return ExtractEntries(archive, folder, stop, size_cap);
}
