// The program's start-up: loads the branding, then uninstalls, starts a complete
// installation, or runs the wizard (fresh or resumed) and acts on its result.
//
//   command line ends in "-u"                      -> Uninstall
//   record complete and casino.exe present          -> repair access, StartCasino
//   record unfinished                               -> wizard on its download page
//   otherwise                                       -> wizard from its first page
//   wizard result 0 -> shortcuts, record (installed), StartCasino
//                 2 -> record (unfinished)
//                 else (1 cancelled, -1 no dialog) -> remove a folder this run
//                      created, delete the record; a repair run (the record
//                      says installed) keeps both
//
// Everything runs on the user-interface thread. The wizard, the network start
// and the casino's start sit behind seams for tests.
#pragma once

#include <windows.h>

#include <functional>

// WinMain's body. `command_line` is the narrow one without the program name.
// Always returns 0.
int RunProgram(HINSTANCE instance, const char* command_line);

// True when the command line ends in "-u" (exactly those two characters).
bool IsUninstallCommand(const char* command_line);

// Starts casino.exe of InstallConfig.InstallPath as a new process without
// arguments. The installer runs elevated while users may write casino.exe, so
// the casino is started through the desktop shell with the user's own
// (unelevated) token where the shell offers it; otherwise (no shell, or the
// installer is not elevated) by CreateProcessW with the full path as the program.
// A failure is ignored: no message, and the result says only whether the casino
// was started (or handed to the test override).
bool StartCasino();

// Test overrides, each active while its object lives.
class ScopedProgramEntryForTesting {
 public:
  // Runs the wizard instead of DownloadDialog; gets the resume flag, returns the
  // wizard's result.
  std::function<int(bool resume)> run_wizard;
  // Net::Startup's answer instead of starting Winsock (Net::Shutdown is then skipped).
  std::function<bool()> start_network;
  // Called with casino.exe's path instead of starting a process.
  std::function<void(const wchar_t* path)> start_casino;

  ScopedProgramEntryForTesting();
  ~ScopedProgramEntryForTesting();
  ScopedProgramEntryForTesting(const ScopedProgramEntryForTesting&) = delete;
  ScopedProgramEntryForTesting& operator=(const ScopedProgramEntryForTesting&) = delete;

 private:
  ScopedProgramEntryForTesting* previous_;
};
