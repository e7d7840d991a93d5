// The checks that keep a published CDN tree safe to install from, and the
// spelling of remote names.
//
// Every name the publisher writes ends up in three places: a path on the
// operator's disk, a URL, and a path below the player's install folder on
// Windows. So names are held to what all three take: printable ASCII, no
// characters Windows refuses, no device names, no component that climbs out
// ("..") or starts with '-' (the installer's zip reader refuses such entries).
// Each check returns the empty string when the name is fine, else a message.
#pragma once

#include <string>

#include "library/ascii.h"

namespace casino_ops {

// A package name: letters, digits, '_', '-', '.'; starting with a letter or
// digit; no ".."; at most 100 characters.
std::string CheckPackageName(const std::string& name);

// A version: 1 to 40 printable ASCII characters without blanks and without
// , ( ) [ ] ; = (they would break the package list's require values and the
// INI lines).
std::string CheckVersion(const std::string& version);

// A remote folder: '/'-separated components of letters, digits, '_', '-', '.',
// none empty, "." or "..", no leading or trailing '/'; at most 200 characters.
std::string CheckRemoteFolder(const std::string& folder);

// A file path inside a package ('/' between components): each component
// printable ASCII without < > : " \ | ? *, not "." or "..", not starting with '-',
// not ending with '.' or ' ', not a Windows device name (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, with or without extension).
std::string CheckLocalPath(const std::string& path);

// ASCII lower case (the library's, for the publisher's many uses).
using Library::LowerAscii;

// The URL spelling of a '/'-separated path: letters, digits and - . _ ~ / stay,
// every other byte becomes %XX.
std::string PercentEncodePath(const std::string& path);

}  // namespace casino_ops
