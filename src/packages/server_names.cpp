/*
 * Decides whether a package or file name from outside may become part of a path. The public
 * functions all forward to one template, which takes narrow or wide text and is told whether
 * separators are allowed. It first refuses forbidden characters, then cuts the name at its
 * separators and tests each piece by itself.
 */
#include "packages/server_names.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "library/string.h"

namespace PackageManagement {
namespace {

template <typename Unit>
bool IsSeparator(Unit c) {
  return c == '/' || c == '\\';
}

template <typename Unit>
Unit Upper(Unit c) {
  return (c >= 'a' && c <= 'z') ? static_cast<Unit>(c - 'a' + 'A') : c;
}

template <typename Unit>
bool SameNoCase(const Unit* a, size_t length, const char* b) {
  if (std::strlen(b) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    // Only `a` is raised to upper case, so `b` has to be given in capitals: "nul" matches "NUL",
    // but a lower-case letter in `b` matches nothing.
    if (Upper(a[i]) != static_cast<Unit>(b[i])) return false;
  }
  return true;
}

// Windows opens a device for these base names whatever extension follows.
template <typename Unit>
bool IsDeviceName(const Unit* component, size_t length) {
  size_t base = 0;
  while (base < length && component[base] != '.') ++base;
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (SameNoCase(component, base, device)) return true;
  }
  // The length test comes first, so component[3] exists when it is read. "com7.log" has a base of
  // 4 and is a device; "com10" has 5 and is not.
  if (base == 4 && component[3] >= '1' && component[3] <= '9' &&
      (SameNoCase(component, 3, "COM") || SameNoCase(component, 3, "LPT"))) {
    return true;
  }
  return false;
}

template <typename Unit>
bool IsSafeComponent(const Unit* component, size_t length) {
  if (length == 0) return false;
  if (length == 1 && component[0] == '.') return false;
  if (length == 2 && component[0] == '.' && component[1] == '.') return false;
  const Unit last = component[length - 1];
  if (last == '.' || last == ' ') return false;
  return !IsDeviceName(component, length);
}

// The one rule, over narrow (wire, ANSI) or wide (manifest) text.
template <typename Unit>
bool IsSafeName(const Unit* name, size_t length, bool one_component) {
  if (name == nullptr || length == 0) return false;
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit>>(name[i]));
    // strchr compares as char, so the c < 0x80 test keeps wider units out: 0x013A would be cut to
    // 0x3A and taken for ':'.
    if (c < 0x20 || c == 0x7F || (c < 0x80 && std::strchr(":<>\"|?*", static_cast<int>(c)))) {
      return false;
    }
    if (one_component && IsSeparator(name[i])) return false;
  }
  size_t start = 0;
  // Runs one step past the last unit so that the final component is tested too: "a/" yields "a",
  // then an empty piece, which is refused.
  for (size_t i = 0; i <= length; ++i) {
    if (i == length || IsSeparator(name[i])) {
      if (!IsSafeComponent(name + start, i - start)) return false;
      start = i + 1;
    }
  }
  return true;
}

}  // namespace

bool IsSafeServerFileName(const char* name, size_t length) {
  return IsSafeName(name, length, false);
}

bool IsSafeServerPackageName(const char* name, size_t length) {
  return IsSafeName(name, length, true);
}

bool IsSafeFileName(const Library::String& name) {
  return IsSafeName(name.Text(), static_cast<size_t>(name.Length()), false);
}

bool IsSafePackageName(const Library::String& name) {
  return IsSafeName(name.Text(), static_cast<size_t>(name.Length()), true);
}

}  // namespace PackageManagement
