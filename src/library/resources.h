// Resource strings, window texts, module paths, special folders and message boxes whose
// texts come from the string table, each delivered into a Library::String.
//
// The buffer calls lend the String's storage to the Windows call (LockBuffer), let it
// write, and take it back (UnlockBuffer). `max_units` is the size of that buffer,
// terminator included, so a text is cut to max_units - 1 units. Callers use 1,024 units
// for string-table texts, 260 for module paths and 255 for message boxes.
//
// A string that is locked when passed in is left alone (the call returns 0 or false).
// Windows only; any thread (the string passed in belongs to the caller's thread).
#ifndef LIBRARY_RESOURCES_H_
#define LIBRARY_RESOURCES_H_

#include <windows.h>

#include "library/path.h"
#include "library/string.h"

namespace Library {

// Units of the buffers the callers use.
constexpr int kResourceTextUnits = 1024;
constexpr int kModulePathUnits = MaxPathLength;
constexpr int kMessageBoxTextUnits = 255;

// String-table entry `id` of the module `instance` (null: the program itself). `out`
// receives at most max_units - 1 units. Returns the units loaded; 0 when the table has no
// such entry or the entry is empty, `out` then being empty. max_units below 1 loads
// nothing (0, `out` emptied).
int LoadResourceString(HINSTANCE instance, UINT id, String& out, int max_units);

// The text of `window`, at most max_units - 1 units. Returns the units read; 0 (and an
// empty `out`) for a window without text or an invalid handle.
int GetWindowString(HWND window, String& out, int max_units);

// The full path of the file of `module` (null: the program itself). Returns the path's
// length; 0 on failure (`out` empty). When the path has max_units units or more, `out`
// holds its first max_units - 1 units and the result is max_units, so a cut path is told
// apart from one that fits.
int GetModuleFileString(HMODULE module, String& out, int max_units);

// GetModuleFileString into a Path.
int GetModulePath(HMODULE module, Path& out, int max_units);

// Loads text `text_id` and caption `caption_id` from the string table of `instance`
// (each cut to max_units - 1 units; a missing entry is an empty text) and shows them in a
// message box with the MB_* `flags` through the message-box seam (message_box.h). Returns
// the button chosen, 0 when no box could be shown.
int ShowMessage(HWND owner, HINSTANCE instance, UINT text_id, UINT caption_id, UINT flags,
                int max_units);

// Skin bitmap `id` of the module `instance` (a packed bitmap file, skin_image.h), as a
// bitmap compatible with the screen, like LoadBitmap makes of a bitmap resource (a
// monochrome one for a 1-bit file). The caller owns it (DeleteObject). Null when the
// module has no such bitmap, it does not unpack, or GDI refuses it.
HBITMAP LoadSkinBitmap(HINSTANCE instance, int id);

// The file-system path of the shell folder `folder_id` (a CSIDL_* value). True when a path
// was obtained. When the shell has no such folder `out` keeps its text; when the folder has
// no file-system path (a virtual folder) `out` becomes empty. Paths are at most 260 units.
bool GetSpecialFolder(int folder_id, String& out);

}  // namespace Library

#endif  // LIBRARY_RESOURCES_H_
