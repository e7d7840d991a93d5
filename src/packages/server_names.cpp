#include "packages/server_names.h"

#include <cstring>

namespace PackageManagement {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameNoCase(const char* a, size_t length, const char* b) {
  if (std::strlen(b) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (Upper(a[i]) != b[i]) return false;
  }
  return true;
}

// Windows opens a device for these base names whatever extension follows.
bool IsDeviceName(const char* component, size_t length) {
  size_t base = 0;
  while (base < length && component[base] != '.') ++base;
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (SameNoCase(component, base, device)) return true;
  }
  if (base == 4 && component[3] >= '1' && component[3] <= '9' &&
      (SameNoCase(component, 3, "COM") || SameNoCase(component, 3, "LPT"))) {
    return true;
  }
  return false;
}

bool IsSafeComponent(const char* component, size_t length) {
  if (length == 0) return false;
  if (length == 1 && component[0] == '.') return false;
  if (length == 2 && component[0] == '.' && component[1] == '.') return false;
  const char last = component[length - 1];
  if (last == '.' || last == ' ') return false;
  return !IsDeviceName(component, length);
}

}  // namespace

bool IsSafeServerFileName(const char* name, size_t length) {
  if (name == nullptr || length == 0) return false;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || std::strchr(":<>\"|?*", c) != nullptr) return false;
  }
  size_t start = 0;
  for (size_t i = 0; i <= length; ++i) {
    if (i == length || IsSeparator(name[i])) {
      if (!IsSafeComponent(name + start, i - start)) return false;
      start = i + 1;
    }
  }
  return true;
}

bool IsSafeServerPackageName(const char* name, size_t length) {
  if (!IsSafeServerFileName(name, length)) return false;
  for (size_t i = 0; i < length; ++i) {
    if (IsSeparator(name[i])) return false;
  }
  return true;
}

}  // namespace PackageManagement
