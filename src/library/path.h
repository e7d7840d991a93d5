// Path: a path text built by joining components onto a base folder, and the folder-tree
// operations the installer runs on such paths.
//
// The separator is always the backslash (the native build turns it into a slash at the OS
// seam, see os_file.h). Nothing normalises a path: forward slashes, repeated separators and
// dots stay as given except where an operation says otherwise. Names are never case-folded.
#ifndef LIBRARY_PATH_H_
#define LIBRARY_PATH_H_

#include <cstdint>
#include <vector>

#include "library/string.h"

namespace Library {

// The longest path the installer handles, in UTF-16 units with the terminator
// (Windows' MAX_PATH): folder trees, module paths, the install folder.
constexpr int32_t MaxPathLength = 260;

class Path {
 public:
  Path() = default;
  Path(const String& text) : text_(text) {}   // NOLINT: implicit on purpose
  Path(const wchar_t* text) : text_(text) {}  // NOLINT: implicit on purpose

  const String& Str() const { return text_; }
  const wchar_t* Text() const { return text_.Text(); }
  int32_t Length() const { return text_.Length(); }
  bool IsEmpty() const { return text_.IsEmpty(); }

  void Clear() { text_.Clear(); }
  bool Set(const String& text) {
    text_.Assign(text);
    return true;
  }
  // Appends component. With add_separator: a trailing backslash of the path is dropped when
  // the component starts with one; otherwise a backslash goes between them when the path is
  // non-empty, doesn't end with one and the component doesn't start with one. An empty
  // component changes nothing. Always true.
  bool Join(const String& component, bool add_separator = true);
  // A copy with component joined (as Join with the separator).
  Path Joined(const String& component) const {
    Path result(*this);
    result.Join(component);
    return result;
  }
  // True when non-empty and the last unit is `unit`.
  bool EndsWith(wchar_t unit) const;
  // Every `from` becomes `to`; nothing when either is 0 or they are equal.
  void ReplaceChar(wchar_t from, wchar_t to);
  // Removes the last k units; a negative k, or one past the length, empties the path.
  void DropLast(int32_t k);
  // Removes the last backslash and everything after it; no backslash: empties the path.
  void RemoveFileName();

  bool operator==(const Path& other) const { return text_ == other.text_; }

 private:
  String text_;
};

// --- Tree operations (each true on success; a failure leaves what was done in place) ---

// True when path is empty or an existing directory; otherwise creates that one directory
// (its parent must exist) and returns whether that worked (a file of that name fails).
bool EnsureDirectory(const Path& path);
// Creates every missing directory along path; with last_is_file the final component is a
// file name and is not created. A path of 259 units or more fails at once. For a network
// path (\\server\share\...) the server and share are never created.
bool CreateDirectoryTree(const Path& path, bool last_is_file);
// The directories CreateDirectoryTree examines, in order (each created when missing); empty
// when the path is too long. Shown for tests of the separator rules.
std::vector<String> DirectoryTreePrefixes(const Path& path, bool last_is_file);
// True when nothing exists at path; else removes the directory (it must be empty) or
// deletes the file and returns the result.
bool DeletePath(const Path& path);
// Deletes everything below path, depth first, then path itself. A missing path is true; a
// read-only file stops the deletion (false, the file stays).
bool DeleteTree(const Path& path);
// Copies every file and folder below source into destination (which must exist), replacing
// files, keeping attributes and times. *error (optional) receives 0 on success or the
// Windows error code of the failing step (see os_file.h for the codes). With skip_suffix,
// files whose names end in it (compared ignoring case) are left out.
bool CopyTree(const Path& source, const Path& destination, uint32_t* error,
              const wchar_t* skip_suffix = nullptr);
// Moves every file below source into the same place below destination (which must exist),
// replacing files; a folder destination lacks is moved whole (renamed) unless it holds a
// file to be left out, the others are entered and stay below source, emptied. It stops
// at the first file that cannot be moved: the files moved before it stay moved, that one
// and the rest stay below source. *error and skip_suffix as for CopyTree.
bool MoveTree(const Path& source, const Path& destination, uint32_t* error,
              const wchar_t* skip_suffix = nullptr);

// Queries on what is at a path.
bool PathExists(const Path& path);
bool IsDirectory(const Path& path);
bool IsFile(const Path& path);

}  // namespace Library

#endif  // LIBRARY_PATH_H_
