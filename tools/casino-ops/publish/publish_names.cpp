/*
 * Decides which names may be published and spells paths for URLs. Each check returns at its first
 * broken rule with a message that quotes the name, or with an empty string when no rule is broken.
 * Paths and remote folders are split at '/' and judged part by part, while package names and
 * versions are judged whole. Package names and path parts also have to pass the installer's own
 * name rule.
 */
#include "publish_names.h"

#include <cctype>
#include <vector>

#include "packages/server_names.h"

namespace casino_ops {

namespace {

// The cast is needed because isalnum is undefined for negative values, which bytes above 127 have
// where char is signed.
bool IsNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

// Empty parts are kept, so that callers can refuse them: "/a" gives "" and "a", "a/" gives "a" and
// "", and an empty path gives one empty part.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    parts.push_back(
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

}  // namespace

std::string CheckPackageName(const std::string& name) {
  if (name.empty() || name.size() > 100) return "package name must have 1 to 100 characters";
  if (!std::isalnum(static_cast<unsigned char>(name[0]))) {
    return "package name '" + name + "' must start with a letter or digit";
  }
  // Single blanks inside a name are allowed: the installer's language font
  // packages are named like "Fonts - Latin" (the downloader escapes them in URLs).
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // A blank passes only if another character that is not a blank follows. "Fonts - Latin"
    // passes; "A  B" fails at its first blank, and "A " fails because nothing follows.
    const bool inner_blank = c == ' ' && i + 1 < name.size() && name[i + 1] != ' ';
    if (!IsNameCharacter(c) && !inner_blank) {
      return "package name '" + name +
             "' may hold only letters, digits, '_', '-', '.' and single blanks inside";
    }
  }
  // Single dots are allowed characters, so the pair needs its own test.
  if (name.find("..") != std::string::npos) return "package name '" + name + "' contains '..'";
  // The installer's own rule for a folder name (the same on both download roads).
  if (!PackageManagement::IsSafeServerPackageName(name.data(), name.size())) {
    return "package name '" + name + "' is not a folder name the installer accepts";
  }
  // Compared in lower case, so "Package_List.INI" is refused too.
  if (LowerAscii(name) == "package_list.ini") {
    return "package name '" + name + "' is taken by the package list";
  }
  return "";
}

std::string CheckVersion(const std::string& version) {
  if (version.empty() || version.size() > 40) return "version must have 1 to 40 characters";
  for (char c : version) {
    // Bytes above 127 fail either way: they are below ' ' where char is signed and above '~' where
    // it is not.
    if (c <= ' ' || c > '~' || std::string(",()[];=").find(c) != std::string::npos) {
      return "version '" + version + "' may not hold blanks, control characters or , ( ) [ ] ; =";
    }
  }
  return "";
}

std::string CheckRemoteFolder(const std::string& folder) {
  if (folder.empty() || folder.size() > 200) return "remote folder must have 1 to 200 characters";
  for (const std::string& part : Components(folder)) {
    // The empty part is also how a leading, trailing or doubled '/' is refused.
    if (part.empty() || part == "." || part == "..") {
      return "remote folder '" + folder +
             "' must be a relative path without empty, '.' or '..' parts";
    }
    for (char c : part) {
      if (!IsNameCharacter(c)) {
        return "remote folder '" + folder +
               "' may hold only letters, digits, '_', '-', '.' and '/'";
      }
    }
  }
  return "";
}

std::string CheckLocalPath(const std::string& path) {
  if (path.empty()) return "empty file path";
  // Tested before the split, so that the message speaks of an absolute path and not of an empty
  // component.
  if (path[0] == '/' || path[0] == '\\') return "'" + path + "' is an absolute path";
  for (const std::string& part : Components(path)) {
    // Must come first, since the tests below read the part's first and last character.
    if (part.empty()) return "'" + path + "' has an empty path component";
    if (part == "." || part == "..") return "'" + path + "' has a '" + part + "' component";
    if (part[0] == '-') return "'" + path + "': a name may not start with '-'";
    if (part.back() == '.' || part.back() == ' ') {
      return "'" + path + "': a name may not end with '.' or a blank";
    }
    for (char c : part) {
      if (c < ' ' || c > '~') {
        return "'" + path + "': names must be printable ASCII";
      }
      if (std::string("<>:\"\\|?*").find(c) != std::string::npos) {
        return "'" + path +
               "': names may not hold < > : \" \\ | ? * (drive letters, "
               "separators or characters Windows refuses)";
      }
    }
    // The rest of the installer's own rule, the same on both download roads: devices.
    if (!PackageManagement::IsSafeServerPackageName(part.data(), part.size())) {
      return "'" + path + "': '" + part + "' is a Windows device name";
    }
  }
  return "";
}

// Keeps '/' as the separator and encodes '%' itself, so a path must be encoded only once. "Fonts -
// Latin" becomes "Fonts%20-%20Latin".
std::string PercentEncodePath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      // The high half of the byte comes first: a blank is 0x20 and gives '2', then '0'. With a
      // signed char the shift could give a negative index.
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0xF]);
    }
  }
  return encoded;
}

}  // namespace casino_ops
