/*
 * Creates the parent folders of a path, outermost first, so that each one exists before the folder
 * inside it.
 */
#include "cdn/make_folders.h"

#include "library/os_file.h"

void MakeFolders(const Library::String& path) {
  constexpr int32_t kMaxUnits = 259;
  const int32_t length = path.Length() < kMaxUnits ? path.Length() : kMaxUnits;
  const wchar_t* text = path.Text();
  for (int32_t i = 0; i < length; ++i) {
    // A leading separator has no text before it to create.
    if ((text[i] == L'\\' || text[i] == L'/') && i > 0) {
      const Library::String folder = path.Mid(0, static_cast<uint32_t>(i));
      Library::Os::MakeDirectory(folder.Text());
    }
  }
}
