/*
 * Finds and drives another process's windows through Win32 calls, keeping no state between calls.
 * The process id that StartProgram fills in is what FindWizard needs, and the handle it finds goes
 * to VisiblePage, Click and ControlText. Click only posts its message, so a caller learns the
 * effect by polling through WaitFor, which CloseCasinoWindows also uses.
 */
#include "wizard_remote.h"

#include <vector>

#include "resource_ids.h"

namespace wizard_remote {
namespace {

struct Search {
  DWORD process;
  HWND found;
};

BOOL CALLBACK MatchWizard(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->process && GetDlgItem(window, IDC_FORWARD) != nullptr) {
    search->found = window;
    // Stops at the first match; EnumWindows then returns FALSE as well, so FindWizard goes by
    // `found` instead.
    return FALSE;
  }
  return TRUE;
}

}  // namespace

bool WaitFor(const std::function<bool()>& done, DWORD milliseconds) {
  const DWORD start = GetTickCount();
  while (!done()) {
    // Unsigned subtraction survives the tick count's wrap: from 4294967000 to 704 gives 1000 ms.
    if (GetTickCount() - start > milliseconds) return false;
    Sleep(100);
  }
  return true;
}

bool StartProgram(const std::wstring& command_line, const std::wstring& folder,
                  PROCESS_INFORMATION* process) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  // Wine on a loaded machine now and then fails a start with ERROR_INTERNAL_ERROR
  // while the prefix's services come up; the same start succeeds moments later.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // CreateProcessW may write into its command line, so each attempt gets a fresh writable copy.
    std::vector<wchar_t> command(command_line.begin(), command_line.end());
    command.push_back(L'\0');
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       folder.empty() ? nullptr : folder.c_str(), &startup, process)) {
      return true;
    }
    if (GetLastError() != ERROR_INTERNAL_ERROR) return false;
    Sleep(1000);
  }
  return false;
}

HWND FindWizard(DWORD process_id) {
  Search search{process_id, nullptr};
  EnumWindows(&MatchWizard, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool ControlVisible(HWND wizard, int id) {
  HWND control = GetDlgItem(wizard, id);
  return control != nullptr && IsWindowVisible(control);
}

int VisiblePage(HWND wizard) {
  if (ControlVisible(wizard, IDC_LICENCE)) return 2;
  if (ControlVisible(wizard, IDC_FOLDER)) return 3;
  return 0;
}

void Click(HWND wizard, int id) {
  PostMessageW(wizard, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(wizard, id)));
}

std::wstring ControlText(HWND wizard, int id) {
  // Zeroed so that a timeout yields an empty string; at most 259 characters fit before the
  // terminator.
  wchar_t text[MAX_PATH] = {};
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(GetDlgItem(wizard, id), WM_GETTEXT, MAX_PATH, reinterpret_cast<LPARAM>(text),
                      SMTO_ABORTIFHUNG, 10000, &copied);
  return text;
}

HWND FindCasinoWindow() { return FindWindowW(L"DemoCasinoWindow", nullptr); }

bool CloseCasinoWindows(DWORD milliseconds) {
  return WaitFor(
      [] {
        HWND window = FindCasinoWindow();
        if (window == nullptr) return true;
        // Posted again on each poll, to whichever window is found then, so several windows are
        // closed in turn.
        PostMessageW(window, WM_CLOSE, 0, 0);
        return false;
      },
      milliseconds);
}

}  // namespace wizard_remote
