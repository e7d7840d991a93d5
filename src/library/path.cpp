/*
 * Builds backslash-separated paths and runs checks, creation, deletion, copying and moving of
 * folder trees on them through the Os calls. The tree walks share one pattern: ListingPattern
 * makes the search text, FolderListing delivers the entries, the dot entries are skipped and
 * subfolders are handled by recursion. A listing ends with false both at its end and on an error,
 * so the walks read the last error straight after the loop to decide. Nothing is rolled back when
 * a step fails. CopyTree and MoveTree both run TransferTree, while CreateDirectoryTree works
 * through the list that DirectoryTreePrefixes computes.
 */
#include "library/path.h"

#include "library/os_file.h"

namespace Library {
namespace {

constexpr wchar_t kSeparator = L'\\';
// CreateDirectoryTree works in a buffer of MaxPathLength units.

bool IsDots(const String& name) { return name.Equals(L".") || name.Equals(L".."); }

// The folder listing pattern: path, a backslash when missing, "*.*".
String ListingPattern(const Path& path) {
  Path pattern(path);
  if (!pattern.EndsWith(kSeparator)) pattern.Join(String(kSeparator), false);
  pattern.Join(L"*.*", false);
  return pattern.Str();
}

// Returns the index of the first separator at or after from, or -1; a from at or past length also
// gives -1, so callers may pass the last hit plus one.
int32_t NextSeparator(const wchar_t* text, int32_t length, int32_t from) {
  for (int32_t i = from; i < length; ++i) {
    if (text[i] == kSeparator) return i;
  }
  return -1;
}

}  // namespace

bool Path::Join(const String& component, bool add_separator) {
  // The empty check must come before component.Text()[0] is looked at as a first unit.
  if (component.IsEmpty() || component.IsLocked()) return true;
  if (add_separator) {
    bool component_leads = component.Text()[0] == kSeparator;
    if (EndsWith(kSeparator) && component_leads) {
      // Joining "C:\" and "\a" drops one separator and gives "C:\a"; "C:\a" and "b" get one
      // inserted and give "C:\a\b".
      DropLast(1);
    } else if (!text_.IsEmpty() && !EndsWith(kSeparator) && !component_leads) {
      text_.Append(String(kSeparator));
    }
  }
  text_.Append(component);
  return true;
}

bool Path::EndsWith(wchar_t unit) const {
  int32_t length = text_.Length();
  return length > 0 && text_.Text()[length - 1] == unit;
}

void Path::ReplaceChar(wchar_t from, wchar_t to) {
  if (from == 0 || to == 0 || from == to) return;
  int32_t length = text_.Length();
  for (int32_t i = 0; i < length; ++i) {
    if (text_.Text()[i] == from) text_.SetAt(static_cast<uint32_t>(i), to);
  }
}

void Path::DropLast(int32_t k) {
  int32_t length = text_.Length();
  if (length < 0) return;
  if (k < 0 || k >= length) {
    text_.Clear();
    return;
  }
  // A zero unit ends the text there: for "C:\a\" (5 units) and k = 1 it goes to index 4, leaving
  // "C:\a".
  text_.SetAt(static_cast<uint32_t>(length - k), 0);
}

void Path::RemoveFileName() {
  int32_t length = text_.Length();
  for (int32_t i = length - 1; i >= 0; --i) {
    if (text_.Text()[i] == kSeparator) {
      // "C:\a\b.txt" becomes "C:\a" and "C:\a" becomes "C:", without its backslash. A separator at
      // index 0 leaves nothing before it, so the path is emptied.
      if (i == 0)
        text_.Clear();
      else
        text_.SetAt(static_cast<uint32_t>(i), 0);
      return;
    }
  }
  text_.Clear();
}

bool PathExists(const Path& path) { return Os::GetPathKind(path.Text()) != Os::PathKind::kMissing; }

bool IsDirectory(const Path& path) {
  return Os::GetPathKind(path.Text()) == Os::PathKind::kDirectory;
}

bool IsFile(const Path& path) { return Os::GetPathKind(path.Text()) == Os::PathKind::kFile; }

bool EnsureDirectory(const Path& path) {
  if (path.IsEmpty() || IsDirectory(path)) return true;
  return Os::MakeDirectory(path.Text());
}

std::vector<String> DirectoryTreePrefixes(const Path& path, bool last_is_file) {
  std::vector<String> prefixes;
  int32_t length = path.Length();
  // The path, a separator and a terminator must fit the working buffer.
  if (length < 0 || length + 2 > MaxPathLength) return prefixes;
  Path work(path);
  // Each prefix ends just before a separator, so a closing one is added to bring in the last
  // component. "C:\a\b" gives "C:", "C:\a", "C:\a\b"; with last_is_file the final one is left out.
  if (!last_is_file && !work.EndsWith(kSeparator)) work.Join(String(kSeparator), false);
  const wchar_t* text = work.Text();
  length = work.Length();

  int32_t scan;
  if (length >= 2 && text[0] == kSeparator && text[1] == kSeparator) {
    // \\server\share\...: the separators ending the server and the share are skipped.
    int32_t server_end = NextSeparator(text, length, 2);
    int32_t share_end = server_end < 0 ? -1 : NextSeparator(text, length, server_end + 1);
    // For "\\srv\share\a\" the server ends at 5, the share at 11 and the scan starts with the
    // separator at 13, so the first prefix is "\\srv\share\a". A path that stops at the share
    // gives no prefixes.
    scan = share_end < 0 ? -1 : NextSeparator(text, length, share_end + 1);
  } else {
    scan = NextSeparator(text, length, 0);
  }
  for (; scan >= 0; scan = NextSeparator(text, length, scan + 1)) {
    // A leading separator would yield an empty prefix.
    if (scan == 0) continue;
    prefixes.push_back(work.Str().Mid(0, static_cast<uint32_t>(scan)));
  }
  return prefixes;
}

bool CreateDirectoryTree(const Path& path, bool last_is_file) {
  int32_t length = path.Length();
  // The length test is repeated here because DirectoryTreePrefixes answers a path that is too long
  // with an empty list, which the loop would take for success.
  if (length < 0 || length + 2 > MaxPathLength) {
    Os::SetLastError(Os::kErrorFilenameExcedRange);
    return false;
  }
  for (const String& prefix : DirectoryTreePrefixes(path, last_is_file)) {
    // Prefixes run from parent to child, so the parent is in place when each folder is made. A
    // file in the way isn't skipped: MakeDirectory fails on it and ends the walk.
    if (Os::GetPathKind(prefix.Text()) == Os::PathKind::kDirectory) continue;
    if (!Os::MakeDirectory(prefix.Text())) return false;
  }
  return true;
}

bool DeletePath(const Path& path) {
  switch (Os::GetPathKind(path.Text())) {
    case Os::PathKind::kMissing:
      return true;
    case Os::PathKind::kDirectory:
      return Os::RemoveDir(path.Text());
    default:
      return Os::RemoveFile(path.Text());
  }
}

bool DeleteTree(const Path& path) {
  // Must come first: ListingPattern turns an empty path into "\*.*", which lists the root of the
  // current drive.
  if (path.IsEmpty()) return true;
  Os::FolderListing listing;
  // When the listing can't be opened, DeletePath below settles the result: true for a missing
  // path, a plain delete for a file.
  if (listing.Open(ListingPattern(path).Text())) {
    do {
      if (IsDots(listing.Name())) continue;
      Path child = path.Joined(listing.Name());
      bool deleted;
      if (listing.IsDirectory() && !listing.IsLink()) {
        deleted = DeleteTree(child);
      } else if (listing.IsDirectory()) {
        // A junction: remove the link itself, never what it points at.
        deleted = Os::RemoveDir(child.Text());
      } else {
        deleted = Os::RemoveFile(child.Text());
      }
      if (!deleted) return false;
    } while (listing.Next());
    if (Os::LastError() != Os::kErrorNoMoreFiles) return false;
    // The open search holds the folder, so it has to be closed before DeletePath removes it.
    listing.Close();
  }
  return DeletePath(path);
}

namespace {

bool EndsWithNoCase(const String& name, const wchar_t* suffix) {
  const String tail(suffix);
  if (tail.IsEmpty() || name.Length() < tail.Length()) return false;
  // Compares the tail alone: for "Setup.EXE" (9 units) and ".exe" (4) it starts at unit 5. An
  // empty suffix has already been answered with false.
  return String(name.Text() + (name.Length() - tail.Length())).CompareNoCase(tail.Text()) == 0;
}

// True when a file below folder has a name ending in suffix, or the folder cannot be
// read through (then it must not move whole either).
bool HoldsSuffix(const Path& folder, const wchar_t* suffix) {
  Os::FolderListing listing;
  if (!listing.Open(ListingPattern(folder).Text()))
    return Os::LastError() != Os::kErrorFileNotFound;
  do {
    if (IsDots(listing.Name())) continue;
    if (listing.IsDirectory() ? HoldsSuffix(folder.Joined(listing.Name()), suffix)
                              : EndsWithNoCase(listing.Name(), suffix)) {
      return true;
    }
  } while (listing.Next());
  return Os::LastError() != Os::kErrorNoMoreFiles;
}

// CopyTree and MoveTree: the walk is one, only the file step differs.
bool TransferTree(const Path& source, const Path& destination, bool move, uint32_t* error,
                  const wchar_t* skip_suffix) {
  if (source.IsEmpty() || destination.IsEmpty()) {
    if (error) *error = Os::LastError();
    return false;
  }
  if (!IsDirectory(source) || !IsDirectory(destination)) return false;
  Os::FolderListing listing;
  if (!listing.Open(ListingPattern(source).Text())) {
    // A folder with nothing to list is copied; any other refusal is a failure.
    if (Os::LastError() != Os::kErrorFileNotFound) return false;
    if (error) *error = 0;
    return true;
  }
  do {
    if (IsDots(listing.Name())) continue;
    Path from = source.Joined(listing.Name());
    Path to = destination.Joined(listing.Name());
    if (listing.IsDirectory()) {
      // A folder the destination lacks moves whole, in one rename, unless it holds a
      // file to be left out.
      if (move && !PathExists(to) && (skip_suffix == nullptr || !HoldsSuffix(from, skip_suffix)) &&
          Os::MoveFileOver(from.Text(), to.Text())) {
        continue;
      }
      // Also reached when the rename of the whole folder failed; its contents are then moved
      // singly. A file standing at to makes EnsureDirectory fail.
      if (!IsDirectory(to) && !EnsureDirectory(to)) {
        if (error) *error = Os::LastError();
        return false;
      }
      // The failing step below has already reported its own error.
      if (!TransferTree(from, to, move, error, skip_suffix)) return false;
    } else if (skip_suffix != nullptr && EndsWithNoCase(listing.Name(), skip_suffix)) {
      continue;
    } else {
      if (IsDirectory(to)) {
        // A folder stands where the file goes: the copy call would refuse with this code.
        Os::SetLastError(Os::kErrorAccessDenied);
        if (error) *error = Os::kErrorAccessDenied;
        return false;
      }
      // Both calls replace an existing target, but MoveFileOver refuses a read-only one.
      const bool done = move ? Os::MoveFileOver(from.Text(), to.Text())
                             : Os::CopyFileOver(from.Text(), to.Text(), false);
      if (!done) {
        if (error) *error = Os::LastError();
        return false;
      }
    }
  } while (listing.Next());
  if (Os::LastError() != Os::kErrorNoMoreFiles) return false;
  if (error) *error = 0;
  return true;
}

}  // namespace

bool CopyTree(const Path& source, const Path& destination, uint32_t* error,
              const wchar_t* skip_suffix) {
  return TransferTree(source, destination, false, error, skip_suffix);
}

bool MoveTree(const Path& source, const Path& destination, uint32_t* error,
              const wchar_t* skip_suffix) {
  return TransferTree(source, destination, true, error, skip_suffix);
}

}  // namespace Library
