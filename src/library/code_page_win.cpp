// The ANSI code page on Windows: the system's (CP_ACP), through the conversion calls.
#include <windows.h>

#include <memory>
#include <new>

#include "library/string.h"

namespace Library {

uint32_t AnsiToWide(wchar_t* out, const char* text, uint32_t out_units) {
  if (!out || out_units == 0) return 0;
  out[0] = 0;
  if (!text || !*text) return 0;
  int needed = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (needed <= 0) return 0;
  if (static_cast<uint32_t>(needed) <= out_units) {
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, out, static_cast<int>(out_units));
    return n > 0 ? static_cast<uint32_t>(n - 1) : 0;
  }
  // Too long for the caller's buffer: convert whole, then cut and terminate.
  std::unique_ptr<wchar_t[]> whole(new (std::nothrow) wchar_t[needed]);
  if (!whole || MultiByteToWideChar(CP_ACP, 0, text, -1, whole.get(), needed) <= 0) return 0;
  uint32_t n = out_units - 1;
  memcpy(out, whole.get(), n * sizeof(wchar_t));
  out[n] = 0;
  return n;
}

uint32_t WideToAnsi(char* out, const wchar_t* text, uint32_t out_bytes) {
  if (!out || out_bytes == 0) return 0;
  out[0] = 0;
  if (!text || !*text) return 0;
  int needed = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return 0;
  if (static_cast<uint32_t>(needed) <= out_bytes) {
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, out, static_cast<int>(out_bytes), nullptr,
                                nullptr);
    return n > 0 ? static_cast<uint32_t>(n - 1) : 0;
  }
  std::unique_ptr<char[]> whole(new (std::nothrow) char[needed]);
  if (!whole ||
      WideCharToMultiByte(CP_ACP, 0, text, -1, whole.get(), needed, nullptr, nullptr) <= 0) {
    return 0;
  }
  uint32_t n = out_bytes - 1;
  // Never leave half of a double-byte character at the cut.
  uint32_t keep = 0;
  while (keep < n) {
    uint32_t step = IsDBCSLeadByte(static_cast<BYTE>(whole[keep])) ? 2 : 1;
    if (keep + step > n) break;
    keep += step;
  }
  memcpy(out, whole.get(), keep);
  out[keep] = 0;
  return keep;
}

}  // namespace Library
