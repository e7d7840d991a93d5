// Driving install.exe's wizard from another process, as a player would: find
// its window, wait for a page's controls, click its buttons by their command
// messages, and find the demo casino's window. Used by the demo's walker and by
// the end-to-end tests. Every wait is bounded by the caller's time limit.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace wizard_remote {

// Polls `done` every 100 ms until it is true (true) or `milliseconds` passed (false).
bool WaitFor(const std::function<bool()>& done, DWORD milliseconds);

// Starts `command_line` in `folder`; false (with GetLastError set) when it cannot.
bool StartProgram(const std::wstring& command_line, const std::wstring& folder,
                  PROCESS_INFORMATION* process);

// The wizard window of process `process_id` (a top-level window with the
// forward button), or null.
HWND FindWizard(DWORD process_id);

// Whether control `id` of the wizard exists and is visible.
bool ControlVisible(HWND wizard, int id);

// The wizard page as its visible controls tell it: 2 licence, 3 folder and
// options; 0 for the first page and the download page, which show the same
// controls (the caller knows which by where it came from).
int VisiblePage(HWND wizard);

// Posts the click of button `id` (WM_COMMAND with BN_CLICKED), as the dialog
// gets it from a real click.
void Click(HWND wizard, int id);

// The text of control `id` of another process's window (WM_GETTEXT, 10 s limit).
std::wstring ControlText(HWND wizard, int id);

// The demo casino's window ("DemoCasinoWindow"), or null.
HWND FindCasinoWindow();

// Asks every demo casino window to close; true when none is left within `milliseconds`.
bool CloseCasinoWindows(DWORD milliseconds);

}  // namespace wizard_remote
