// casino.exe of the demo casino: a window that greets the player with the
// casino's name, read from casino.ini beside the program ([casino] name=,
// installed by the Lobby package; "Demo Casino" without it).
//
// On start it writes casino_started.txt beside itself (UTF-16: its own path,
// its command line and its current folder, one per line) so that tests and
// `make demo` can see that it was started, and which copy. The window's class
// is "DemoCasinoWindow"; WM_CLOSE ends the program.
//
// `casino.exe /update` is the client's side of an update, as a casino client
// does it when its server announces a new version: it marks the installation
// record unfinished (value Installed = 0 under HKLM\SOFTWARE\Veltrane
// Software\<casino name>), starts Install.exe from its folder, which then
// resumes on its download page and brings every package up to date, and ends
// at once (so that its own files can be replaced). No window, no start marker;
// exit code 0 when the installer was started, 1 otherwise.
#include <windows.h>

#include <shellapi.h>  // needs windows.h first

#include <string>

namespace {

constexpr wchar_t kWindowClass[] = L"DemoCasinoWindow";

std::wstring g_greeting;

std::wstring FolderOfProgram() {
  wchar_t self[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  std::wstring folder(self);
  folder.erase(folder.find_last_of(L'\\') + 1);
  return folder;
}

void WriteStartMarker(const std::wstring& folder) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  wchar_t current[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, current);
  const std::wstring record =
      std::wstring(self) + L"\n" + GetCommandLineW() + L"\n" + current + L"\n";
  HANDLE file = CreateFileW((folder + L"casino_started.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, record.data(), static_cast<DWORD>(record.size() * sizeof(wchar_t)), &written,
            nullptr);
  CloseHandle(file);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT area;
      GetClientRect(window, &area);
      HBRUSH felt = CreateSolidBrush(RGB(12, 80, 40));
      FillRect(dc, &area, felt);
      DeleteObject(felt);
      HFONT font = CreateFontW(-28, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                               OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                               DEFAULT_PITCH, L"DejaVu Sans");
      HGDIOBJ old = SelectObject(dc, font);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(240, 200, 60));
      DrawTextW(dc, g_greeting.c_str(), -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      SelectObject(dc, old);
      DeleteObject(font);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

std::wstring CasinoName(const std::wstring& folder) {
  wchar_t name[256] = {};
  GetPrivateProfileStringW(L"casino", L"name", L"Demo Casino", name, 256,
                           (folder + L"casino.ini").c_str());
  return name;
}

int StartUpdate(const std::wstring& folder) {
  const std::wstring key = L"SOFTWARE\\Veltrane Software\\" + CasinoName(folder);
  HKEY record = nullptr;
  // The installer keeps its record in the 32-bit view, where a 32-bit client
  // looks; this demo client is built 64-bit, so it names the view.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &record) !=
      ERROR_SUCCESS) {
    return 1;
  }
  const BYTE unfinished = 0;
  const LONG written = RegSetValueExW(record, L"Installed", 0, REG_BINARY, &unfinished, 1);
  RegCloseKey(record);
  if (written != ERROR_SUCCESS) return 1;
  // ShellExecute, not CreateProcess: Install.exe asks for administrator rights.
  const std::wstring installer = folder + L"Install.exe";
  SHELLEXECUTEINFOW start = {};
  start.cbSize = sizeof(start);
  start.fMask = SEE_MASK_NOASYNC;
  start.lpFile = installer.c_str();
  start.lpDirectory = folder.c_str();
  start.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&start) ? 0 : 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int show) {
  const std::wstring folder = FolderOfProgram();
  if (std::wstring(command_line) == L"/update") return StartUpdate(folder);
  WriteStartMarker(folder);
  const std::wstring name = CasinoName(folder);
  g_greeting = L"Welcome to " + name + L"!";

  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.lpszClassName = kWindowClass;
  if (RegisterClassW(&window_class) == 0) return 1;
  HWND window = CreateWindowExW(0, kWindowClass, name.c_str(), WS_OVERLAPPEDWINDOW, 120, 120, 560,
                                300, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  ShowWindow(window, show == 0 ? SW_SHOWNORMAL : show);
  UpdateWindow(window);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
