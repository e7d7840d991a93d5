// Stand-in for the casino client in the CD installation test: records that it
// was started (its own path, its command line and its current folder) in
// casino_started.txt beside itself, then exits.
#include <windows.h>

#include <string>

int main() {
  wchar_t self[MAX_PATH] = {};
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 1;
  wchar_t current[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, current);
  std::wstring record = std::wstring(self) + L"\n" + GetCommandLineW() + L"\n" + current + L"\n";
  std::wstring marker(self);
  marker.erase(marker.find_last_of(L'\\') + 1);
  marker += L"casino_started.txt";
  HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, record.data(), static_cast<DWORD>(record.size() * sizeof(wchar_t)), &written,
            nullptr);
  CloseHandle(file);
  return 0;
}
