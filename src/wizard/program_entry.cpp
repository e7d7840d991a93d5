// winsock2.h must come before windows.h (Net's header needs it).
#include <winsock2.h>

#include "wizard/program_entry.h"

#include <commctrl.h>
#include <exdisp.h>
#include <objbase.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include <cstring>

#include "app/access_rights.h"
#include "app/install_config.h"
#include "app/install_folder.h"
#include "app/install_record.h"
#include "app/installer_lock.h"
#include "app/shortcuts.h"
#include "app/uninstaller.h"
#include "library/message_box.h"
#include "library/path.h"
#include "library/resources.h"
#include "library/win_handles.h"
#include "net/net.h"
#include "packages/install_layout.h"
#include "resource_ids.h"
#include "wizard/download_dialog.h"

namespace {

ScopedProgramEntryForTesting* g_override = nullptr;

// A BSTR, freed on destruction.
class ScopedBstr {
 public:
  explicit ScopedBstr(const wchar_t* text) : bstr_(SysAllocString(text)) {}
  ~ScopedBstr() { SysFreeString(bstr_); }
  ScopedBstr(const ScopedBstr&) = delete;
  ScopedBstr& operator=(const ScopedBstr&) = delete;
  BSTR get() const { return bstr_; }

 private:
  BSTR bstr_;
};

bool IsElevated() {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return false;
  Library::ScopedHandle token(opened);
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  const bool ok =
      GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof(elevation), &size) != 0;
  return ok && elevation.TokenIsElevated != 0;
}

// Asks the desktop's shell (Explorer, running with the user's own token) to
// start `path`. True when the shell took the request.
bool StartThroughDesktopShell(const wchar_t* path, const wchar_t* folder) {
  Library::ComPtr<IShellWindows> windows;
  if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                              windows.ReceiveVoid()))) {
    return false;
  }
  VARIANT empty;
  VariantInit(&empty);
  long desktop_window = 0;
  Library::ComPtr<IDispatch> desktop;
  if (windows->FindWindowSW(&empty, &empty, SWC_DESKTOP, &desktop_window, SWFO_NEEDDISPATCH,
                            desktop.Receive()) != S_OK ||
      !desktop) {
    return false;
  }
  Library::ComPtr<IServiceProvider> services;
  if (FAILED(desktop->QueryInterface(IID_IServiceProvider, services.ReceiveVoid()))) return false;
  Library::ComPtr<IShellBrowser> browser;
  if (FAILED(
          services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.ReceiveVoid()))) {
    return false;
  }
  Library::ComPtr<IShellView> view;
  if (FAILED(browser->QueryActiveShellView(view.Receive()))) return false;
  Library::ComPtr<IDispatch> background;
  if (FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.ReceiveVoid()))) {
    return false;
  }
  Library::ComPtr<IShellFolderViewDual> folder_view;
  if (FAILED(background->QueryInterface(IID_IShellFolderViewDual, folder_view.ReceiveVoid()))) {
    return false;
  }
  Library::ComPtr<IDispatch> application;
  if (FAILED(folder_view->get_Application(application.Receive()))) return false;
  Library::ComPtr<IShellDispatch2> shell;
  if (FAILED(application->QueryInterface(IID_IShellDispatch2, shell.ReceiveVoid()))) return false;

  ScopedBstr file(path);
  ScopedBstr directory(folder);
  VARIANT arguments, working_folder, operation, show;
  VariantInit(&arguments);
  VariantInit(&working_folder);
  working_folder.vt = VT_BSTR;
  working_folder.bstrVal = directory.get();
  VariantInit(&operation);
  VariantInit(&show);
  show.vt = VT_I4;
  show.lVal = SW_SHOWNORMAL;
  return SUCCEEDED(shell->ShellExecute(file.get(), arguments, working_folder, operation, show));
}

// The documented start: the full path as the program (never a command line to
// be parsed), no arguments, nothing inherited, the installer's environment and
// current folder.
bool StartWithCreateProcess(const wchar_t* path) {
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof(startup));
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (CreateProcessW(path, nullptr, nullptr, nullptr, FALSE,
                     CREATE_DEFAULT_ERROR_MODE | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                     &process)) {
    // Nothing waits for the casino: both handles are closed at once.
    Library::ScopedHandle thread(process.hThread);
    Library::ScopedHandle started(process.hProcess);
    return true;
  }
  return false;
}

Library::Path CasinoPath() {
  return PackageManagement::InstallLayout(InstallConfig.InstallPath).CasinoProgram();
}

int RunWizard(HINSTANCE instance, bool resume, std::unique_ptr<DownloadDialog>* keep) {
  if (g_override != nullptr && g_override->run_wizard) return g_override->run_wizard(resume);
  *keep = std::make_unique<DownloadDialog>(nullptr, instance, resume);
  // From the download page on, the record says "unfinished": a run that never
  // reaches its end (killed, power lost) then resumes there like a cancelled one.
  (*keep)->set_on_download_page([] { RegisterInstallation(false); });
  return (*keep)->Run();
}

bool StartNetwork(HINSTANCE instance) {
  if (g_override != nullptr && g_override->start_network) return g_override->start_network();
  return Net::Startup(instance);
}

void StopNetwork() {
  if (g_override != nullptr && g_override->start_network) return;
  Net::Shutdown();
}

// "<casino> is already being installed.", captioned with the casino's name.
void ShowAlreadyInstalling(HINSTANCE instance) {
  Library::String pattern;
  Library::LoadResourceString(instance, IDS_ALREADY_INSTALLING, pattern,
                              Library::kResourceTextUnits);
  Library::String text;
  text.Format(pattern.Text(), InstallConfig.DisplayName.Text());
  Library::ShowMessageBox(nullptr, text.Text(), InstallConfig.DisplayName.Text(),
                          MB_ICONINFORMATION | MB_OK);
}

}  // namespace

bool IsUninstallCommand(const char* command_line) {
  if (command_line == nullptr) return false;
  const size_t n = std::strlen(command_line);
  return n > 1 && command_line[n - 2] == '-' && command_line[n - 1] == 'u';
}

bool StartCasino() {
  const Library::Path path = CasinoPath();
  if (g_override != nullptr && g_override->start_casino) {
    g_override->start_casino(path.Text());
    return true;
  }
  if (IsElevated() && StartThroughDesktopShell(path.Text(), InstallConfig.InstallPath.Text())) {
    return true;
  }
  return StartWithCreateProcess(path.Text());
}

int RunProgram(HINSTANCE instance, const char* command_line) {
  // COM for the shell links, common controls for the dialog; failures show
  // later, where those are used.
  CoInitialize(nullptr);
  InitCommonControls();

  LoadInstallConfigTexts(instance);
  ReadDownloadFields();

  // One installer (or uninstaller) of this casino at a time; the second says
  // so and touches nothing.
  InstallerLock lock;
  if (!lock.Acquire(InstallConfig.DisplayName.Text())) {
    ShowAlreadyInstalling(instance);
    CoUninitialize();
    return 0;
  }

  if (IsUninstallCommand(command_line)) {
    Uninstall();
    CoUninitialize();
    return 0;
  }

  bool installed = false;
  const bool found = ReadInstallRecord(&installed);
  bool resume = false;
  bool repair = false;
  if (!found || InstallConfig.InstallPath.IsEmpty()) {
    Library::String parent;
    if (!Library::GetSpecialFolder(CSIDL_PROGRAM_FILES, parent) || parent.IsEmpty()) {
      parent = L"c:\\";
    }
    Library::Path path(parent);
    path.Join(InstallConfig.FolderName);
    InstallConfig.InstallPath = path.Str();
  } else if (installed) {
    if (GetFileAttributesW(CasinoPath().Text()) != INVALID_FILE_ATTRIBUTES) {
      GrantFolderAccess(InstallConfig.InstallPath.Text());
      GrantRegistryKeyAccess(kMakerKey);
      Library::String key;
      key.Format(L"%s\\%s", kMakerKey, InstallConfig.DisplayName.Text());
      GrantRegistryKeyAccess(key.Text());
      StartCasino();
      CoUninitialize();
      return 0;
    }
    repair = true;
  } else {
    resume = true;
  }

  if (!StartNetwork(instance)) {
    Library::ShowMessage(nullptr, instance, IDS_NETWORKING_FAILED, IDS_NETWORKING_ERROR,
                         MB_ICONERROR | MB_OK, Library::kMessageBoxTextUnits);
    CoUninitialize();
    return 0;
  }

  std::unique_ptr<DownloadDialog> wizard;
  const int result = RunWizard(instance, resume, &wizard);
  // Destroying the wizard stops its download objects and removes its fonts: no
  // job may still write into the folder when it is removed or recorded below.
  StopNetwork();
  wizard.reset();
  if (result == 0) {
    // An earlier uninstall may have left files of this folder to be deleted at
    // the next reboot; they are this installation's files now.
    CancelPendingDeletes(InstallConfig.InstallPath.Text());
    CreateShortcuts();
    RegisterInstallation(true);
    ForgetRunFolderMarker();
    StartCasino();
  } else if (result == 2) {
    RegisterInstallation(false);
    ForgetRunFolderMarker();
  } else if (!repair) {
    // The folder goes only when this run made it (a recorded InstallDirCreated
    // speaks of an earlier run) and it still holds nothing but this installation
    // (see RemoveInstallFolder).
    if (!InstallConfig.CreatedFolder.IsEmpty()) RemoveInstallFolder();
    DeleteInstallRecord();
  }
  // A cancelled repair (the record says installed, casino.exe is gone) keeps the
  // earlier installation, its record and its uninstall entry as they were.
  CoUninitialize();
  return 0;
}

ScopedProgramEntryForTesting::ScopedProgramEntryForTesting() : previous_(g_override) {
  g_override = this;
}

ScopedProgramEntryForTesting::~ScopedProgramEntryForTesting() { g_override = previous_; }
