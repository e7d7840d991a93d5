// Shows the wizard on one page with the default skin and a 42% bar, for the
// screenshots of scripts/screenshots (not a test). The download objects are the
// tests' fakes, so nothing goes to the network.
//
//   wizard_screenshot <page 0|2|3|4> <ready-file> <done-file>
//
// Writes "left top width height" of the window to <ready-file> once painted,
// then keeps the window up until <done-file> exists (at most 30 seconds).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/install_config.h"
#include "fake_download_objects.h"
#include "wizard/download_dialog.h"

namespace {

void PumpFor(DWORD milliseconds) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < milliseconds) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const int page = _wtoi(argv[1]);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  LoadInstallConfigTexts(instance);
  InstallConfig.Instance = instance;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  Library::String folder(temp);
  folder.Append(InstallConfig.FolderName);
  InstallConfig.InstallPath = folder;

  FakeDownloadObjects objects;
  ScopedDownloadObjectsForTesting use_fakes(&objects);
  auto dialog = std::make_unique<DownloadDialog>(nullptr, instance, page == 4);
  HWND window = dialog->CreateForTesting();
  if (window == nullptr) return 1;
  if (page == 0) {
    dialog->driver().ContinueDownload();
    dialog->driver().ContinueDownload();
    dialog->driver().ContinueDownload();  // downloading the language fonts
  } else if (page == 2 || page == 3) {
    for (int i = 0; i < 4; ++i) dialog->driver().ContinueDownload();
    if (page == 3) SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_FORWARD, BN_CLICKED), 0);
  } else {
    for (int i = 0; i < 4; ++i) dialog->driver().ContinueDownload();  // downloading the packages
  }
  dialog->ShowProgress(42);
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  UpdateWindow(window);
  PumpFor(1500);
  InvalidateRect(window, nullptr, TRUE);
  PumpFor(500);

  RECT r;
  GetWindowRect(window, &r);
  FILE* ready = _wfopen(argv[2], L"w");
  if (ready == nullptr) return 1;
  std::fprintf(ready, "%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
  std::fclose(ready);
  for (int i = 0; i < 600 && GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES; ++i) {
    PumpFor(50);
  }
  return 0;
}
