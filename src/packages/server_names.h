// The one rule for package and file names that come from outside (a package server, a
// CDN's list and manifests, a package folder being published or checked), before any of
// them becomes part of a path under the install folder. Both roads, publish and check
// call these functions and no other.
//
// Narrow names are bytes in the ANSI code page as they arrive on the wire; wide names are
// manifest and list text. A package name becomes
// one folder ("_patch\<name>"); a file name is a relative path inside a package, with '/'
// or '\' between its components.
#pragma once

#include <cstddef>

#include "library/string.h"

namespace PackageManagement {

// True when `name` (`length` bytes, no terminator) is a safe relative file path: not
// empty; no leading separator; no ':' anywhere (drive letters, alternate streams); no
// control character or any of < > " | ? *; no empty, "." or ".." component; no component
// ending in a dot or blank; no component that names a device (CON, PRN, AUX, NUL, COM1 to
// COM9, LPT1 to LPT9, CONIN$, CONOUT$, in any letter case, with or without an extension).
bool IsSafeServerFileName(const char* name, size_t length);

// True when `name` is a safe file name (as above) of exactly one component.
bool IsSafeServerPackageName(const char* name, size_t length);

// The same rules for wide text (a CDN's local_file and package names).
bool IsSafeFileName(const Library::String& name);
bool IsSafePackageName(const Library::String& name);

}  // namespace PackageManagement
