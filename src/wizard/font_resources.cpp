/*
 * Adds or removes the font resources for a folder's files, both through one loop that differs only
 * in the call made per file.
 */
#include "wizard/font_resources.h"

#include <windows.h>

#include "library/os_file.h"
#include "library/path.h"

namespace {

bool ForEachFont(const Library::String& fonts_folder, bool add) {
  const Library::Path folder(fonts_folder);
  if (!Library::IsDirectory(folder)) return true;
  Library::Path pattern(folder);
  if (!pattern.EndsWith(L'\\')) pattern.Join(Library::String(L"\\"), false);
  pattern.Join(Library::String(L"*.*"), false);
  Library::Os::FolderListing listing;
  if (!listing.Open(pattern.Text())) return false;
  bool all = true;
  do {
    const Library::String& name = listing.Name();
    // In a do-while, continue still runs listing.Next(), so skipping these entries moves the
    // listing on.
    if (name == L"." || name == L"..") continue;
    Library::Path font(folder);
    font.Join(name);
    const bool taken =
        add ? AddFontResourceW(font.Text()) != 0 : RemoveFontResourceW(font.Text()) != 0;
    if (!taken) all = false;
  } while (listing.Next());
  // The loop ends both after the last file and on a listing error; only the last error tells them
  // apart, so read it before any other system call.
  if (Library::Os::LastError() != Library::Os::kErrorNoMoreFiles) all = false;
  return all;
}

}  // namespace

bool AddFontsFrom(const Library::String& fonts_folder) { return ForEachFont(fonts_folder, true); }

bool RemoveFontsFrom(const Library::String& fonts_folder) {
  return ForEachFont(fonts_folder, false);
}
